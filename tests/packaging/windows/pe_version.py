#!/usr/bin/env python3
"""Prints the version block of a Windows program, as its file properties show it:
   <FileVersion of the fixed part> <ProductVersion text>
e.g. "0.5.3.0 0.5.3". Exits 1 when the file has no version block."""
import re
import struct
import sys

data = open(sys.argv[1], "rb").read()
# VS_FIXEDFILEINFO: the signature, the structure version, then FileVersionMS and FileVersionLS.
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
if fixed < 0:
    sys.exit("no version block in " + sys.argv[1])
ms, ls = struct.unpack_from("<II", data, fixed + 8)
file_version = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
# The string table's "ProductVersion": its key, padding to 32 bits, then the value (UTF-16).
key = "ProductVersion\0".encode("utf-16-le")
match = re.compile(re.escape(key) + rb"(?:\0\0)?((?:[^\0].|\0[^\0])*?)\0\0", re.S).search(data, fixed)
product = match.group(1).decode("utf-16-le") if match else ""
print(file_version, product)
