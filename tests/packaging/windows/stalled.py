#!/usr/bin/env python3
"""Runs a command whose standard error is a pipe already full, so that the program blocks on its
first write there and keeps running until it is let go. On SIGTERM the pipe is emptied (the program
then writes, and goes on to its end); ends with the program's exit code.

usage: stalled.py COMMAND [ARG...]
"""
import fcntl
import os
import signal
import subprocess
import sys
import time

if len(sys.argv) < 2:
    sys.exit(__doc__)
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
try:
    while True:
        os.write(write_end, b"\n" * 4096)
except BlockingIOError:
    pass
fcntl.fcntl(write_end, fcntl.F_SETFL, 0)

let_go = False


def on_term(*_):
    global let_go
    let_go = True


signal.signal(signal.SIGTERM, on_term)
program = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=write_end)
os.close(write_end)
while not let_go and program.poll() is None:
    time.sleep(0.1)
# Emptied until the program has ended (a process it started may hold the pipe on).
fcntl.fcntl(read_end, fcntl.F_SETFL, os.O_NONBLOCK)
while program.poll() is None:
    try:
        os.read(read_end, 65536)
    except BlockingIOError:
        time.sleep(0.05)
sys.exit(program.returncode)
