#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1:443 for the self-update test:
   https_server.py FOLDER CERT KEY READY_FILE
READY_FILE is written once the port listens. Every request is logged to standard error."""
import functools
import http.server
import ssl
import sys

folder, cert, key, ready = sys.argv[1:5]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
open(ready, "w").close()
server.serve_forever()
