#!/usr/bin/python3
"""A small FTP server for the download tests (pyftpdlib).

Serves a folder, read-only, on 127.0.0.1 and an ephemeral port, and prints
the port as the first line on stdout (nothing else goes to stdout). Named
users log in with their passwords; "anonymous" (in any letter case, as real
servers accept it) logs in with any password.

  --user NAME:PASSWORD   a named user (repeatable; the password may be empty)
  --no-anonymous         refuse anonymous logins
  --no-size              answer SIZE as an unknown command
  --command-log FILE     append every command received, one a line
                         ("PASS" without its argument)
  --drop-after N         end every retrieval after N bytes (after its restart
                         offset), as a connection lost mid-file

Usage: ftp_server.py ROOT [--user NAME:PASSWORD]... [--no-anonymous]
       [--no-size] [--command-log FILE] [--drop-after N]
"""

import argparse
import logging
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--user", action="append", default=[])
    parser.add_argument("--no-anonymous", action="store_true")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--command-log")
    parser.add_argument("--drop-after", type=int, default=-1)
    return parser.parse_args()


class CutFile:
    """A file that ends `limit` bytes after where reading starts."""

    def __init__(self, file, limit):
        self._file = file
        self._left = limit

    def read(self, size=-1):
        if size < 0 or size > self._left:
            size = self._left
        data = self._file.read(size)
        self._left -= len(data)
        return data

    def __getattr__(self, name):
        return getattr(self._file, name)


def make_filesystem(args):
    class FileSystem(AbstractedFS):
        def open(self, filename, mode):
            file = super().open(filename, mode)
            return CutFile(file, args.drop_after) if args.drop_after >= 0 else file

    return FileSystem


def make_handler(args):
    log_lock = threading.Lock()

    class Handler(FTPHandler):
        # A refused login answers at once; the tests need no brute-force delay.
        auth_failed_timeout = 0

        def pre_process_command(self, line, cmd, arg):
            if args.command_log:
                text = "PASS" if cmd == "PASS" else line
                with log_lock, open(args.command_log, "a", encoding="utf-8") as log:
                    log.write(text + "\n")
            return super().pre_process_command(line, cmd, arg)

        def ftp_USER(self, line):
            if line.lower() == "anonymous":
                line = "anonymous"
            return super().ftp_USER(line)

    if args.no_size:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "SIZE"}
    return Handler


def exit_with_parent():
    """The tests start this server; it must not outlive them."""
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    args = parse_args()
    logging.basicConfig(level=logging.ERROR)
    root = os.path.realpath(args.root)
    authorizer = DummyAuthorizer()
    for entry in args.user:
        name, _, password = entry.partition(":")
        authorizer.add_user(name, password, root, perm="elr")
    if not args.no_anonymous:
        authorizer.add_anonymous(root, perm="elr")
    handler = make_handler(args)
    handler.authorizer = authorizer
    handler.abstracted_fs = make_filesystem(args)
    # sendfile() would send the whole file past the cut.
    handler.use_sendfile = args.drop_after < 0
    server = FTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    sys.stdout.write("%d\n" % server.address[1])
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
