#!/usr/bin/python3
"""Starts the test servers for a Windows test program running under Wine.

A Windows program under Wine cannot usefully start a Linux program (the
child gets no pipe for its stdout and cannot be waited for), so this broker
runs on the Linux side: it runs COMMAND (the test program under wine) with
VASK_SERVER_BROKER=127.0.0.1:PORT in its environment, serves that TCP port
meanwhile, and exits with COMMAND's exit code.

Protocol, one connection per server, UTF-8 lines ending in "\\n":

  request   the script's name ("http_server.py" or "ftp_server.py", nothing
            else) and its arguments, separated by tabs. An argument that
            begins with "\\x01" is a Windows path ("C:\\users\\...",
            "Z:\\work\\..."): the broker drops the mark and passes the Unix
            name the path has through $WINEPREFIX/dosdevices.
  reply     the server's port (its first stdout line), or "error TEXT".

The server then lives as long as the connection. When the program closes
its side (or ends, or the broker ends), the broker stops the server, waits
for it, and only then closes its own side, so a program that waits for that
knows the server is gone.

Usage: broker.py COMMAND [ARGUMENT]...
"""

import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

SCRIPTS = ("http_server.py", "ftp_server.py")
PATH_MARK = "\x01"
PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
MAX_REQUEST = 64 * 1024
# Generous: a loaded machine may take a while to start Python.
START_TIMEOUT = 30.0
STOP_GRACE = 5.0


class Refused(Exception):
    pass


def wine_prefix():
    return os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")


def existing_case(folder, name):
    """Wine matches names without regard to case; so does this, for the
    parts of a path that do not exist as written."""
    if os.path.lexists(os.path.join(folder, name)) or not os.path.isdir(folder):
        return name
    for entry in os.listdir(folder):
        if entry.lower() == name.lower():
            return entry
    return name


def unix_path(windows_path):
    drive, colon, rest = windows_path[:1], windows_path[1:2], windows_path[2:]
    if not drive.isalpha() or colon != ":" or rest[:1] not in ("\\", "/"):
        raise Refused("not an absolute path with a drive letter: %r" % windows_path)
    path = os.path.realpath(os.path.join(wine_prefix(), "dosdevices", drive.lower() + ":"))
    if not os.path.isdir(path):
        raise Refused("drive %s: has no folder in %s" % (drive, wine_prefix()))
    for name in rest.replace("\\", "/").split("/"):
        if name in ("", "."):
            continue
        if name == "..":
            path = os.path.dirname(path)
            continue
        path = os.path.join(path, existing_case(path, name))
    return path


def server_command(request):
    fields = request.split("\t")
    script, arguments = fields[0], fields[1:]
    if script not in SCRIPTS:
        raise Refused("not a test server: %r" % script)
    command = [PYTHON, os.path.join(HERE, script)]
    for argument in arguments:
        if argument.startswith(PATH_MARK):
            argument = unix_path(argument[len(PATH_MARK):])
        command.append(argument)
    return command


def read_line(read, limit, what):
    """Reads up to the first "\\n" through `read` (which returns b"" at the
    end); returns the line without it."""
    data = b""
    while b"\n" not in data:
        if len(data) > limit:
            raise Refused(what + " is too long")
        part = read()
        if not part:
            raise Refused(what + " ended early")
        data += part
    return data.split(b"\n", 1)[0].rstrip(b"\r").decode("utf-8")


def first_stdout_line(server):
    deadline = time.monotonic() + START_TIMEOUT
    fd = server.stdout.fileno()

    def read():
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Refused("the server printed no port")
        return os.read(fd, 64)

    return read_line(read, 64, "the server's output")


def stop(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(STOP_GRACE)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    server.stdout.close()


class Broker:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.lock = threading.Lock()
        self.servers = set()
        self.closing = False

    def address(self):
        host, port = self.listener.getsockname()
        return "%s:%d" % (host, port)

    def accept_forever(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # the listener was closed
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def start(self, command):
        with self.lock:
            if self.closing:
                raise Refused("the broker is ending")
            # stdout stays open until the server ends, so that it never
            # writes into a closed pipe.
            server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
            self.servers.add(server)
        return server

    def serve(self, connection):
        server = None
        with connection:
            try:
                request = read_line(lambda: connection.recv(4096), MAX_REQUEST, "the request")
                server = self.start(server_command(request))
                reply, started = first_stdout_line(server), True
            except (Refused, OSError, UnicodeError) as error:
                reply, started = "error %s" % error, False
            try:
                connection.sendall((reply + "\n").encode("utf-8"))
                # Nothing more is expected; the end of the stream ends the server.
                while started and connection.recv(4096):
                    pass
            except OSError:
                pass
            self.finish(server)

    def finish(self, server):
        if server is None:
            return
        stop(server)
        with self.lock:
            self.servers.discard(server)

    def close(self):
        self.listener.close()
        with self.lock:
            self.closing = True
            servers = list(self.servers)
        for server in servers:
            stop(server)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: broker.py COMMAND [ARGUMENT]...\n")
        return 2
    # A stopped broker still stops its servers.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))
    broker = Broker()
    threading.Thread(target=broker.accept_forever, daemon=True).start()
    environment = dict(os.environ, VASK_SERVER_BROKER=broker.address())
    try:
        code = subprocess.call(sys.argv[1:], env=environment)
    finally:
        broker.close()
    return code if code >= 0 else 128 - code


if __name__ == "__main__":
    sys.exit(main())
