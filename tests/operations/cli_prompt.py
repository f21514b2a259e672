#!/usr/bin/env python3
"""Runs sheafly-cli on a pseudo-terminal and answers its password prompt.

usage: cli_prompt.py PASSWORD CLI ARGS...
Prints everything the terminal showed, then exits with the program's status.
"""
import os
import pty
import select
import signal
import sys
import time

PROMPT = "のパスワード: ".encode()


def read_until(fd, needle, timeout=20):
    seen = b""
    deadline = time.monotonic() + timeout
    while needle not in seen and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen


def main():
    password, argv = sys.argv[1].encode(), sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    shown = read_until(fd, PROMPT)
    if PROMPT in shown:
        os.write(fd, password + b"\n")
    shown += read_until(fd, b"\x00-never-")  # to the end of output
    deadline = time.monotonic() + 10
    done, status = os.waitpid(pid, os.WNOHANG)
    while done == 0 and time.monotonic() < deadline:
        time.sleep(0.05)
        done, status = os.waitpid(pid, os.WNOHANG)
    if done == 0:  # still waiting for input: a failure, not a hang
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(shown)
    sys.exit(os.waitstatus_to_exitcode(status))


main()
