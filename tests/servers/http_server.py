#!/usr/bin/python3
"""A small HTTP/1.1 server for the download tests and the demo.

Serves a folder on 127.0.0.1 and an ephemeral port, and prints the port as
the first line on stdout (nothing else goes to stdout). Connections are kept
alive between requests. Beside plain files it can, per path or for every
path:

  status             answer with this status (the file, or "body", as body)
  location           a Location header (for redirections)
  body               this text as the body instead of the file
  no_content_length  leave out Content-Length and close after the body
  chunked            send the body in chunked transfer encoding
  throttle           send at most this many body bytes per second
  drop_after         send this many body bytes, then drop the connection
  drops              drop only the first this many GETs of the path
  ignore_ranges      answer a range request with the whole file (200)
  ignore_if_range    send the asked range even when If-Range names another
                     version (a faulty server or cache)
  range_from         answer a range request from this offset rather than
                     the asked one, saying so in Content-Range (a faulty
                     server or cache)
  changes_to         after the first GET of the path, serve this other file
                     of the folder in its place (a file replaced on the server)

Files are served with a strong ETag (from their bytes), Last-Modified and
Accept-Ranges; a single "bytes=FIRST-[LAST]" range is answered with 206
unless If-Range names another version than the ETag or date served now.

Per-path rules come from a JSON file: {"/path": {"status": 302, ...}, ...},
keyed by the request's path with its percent escapes decoded;
the command-line switches set the defaults for every path. Three paths are
built in: "/.connections" answers the number of connections accepted so far,
"/.request-headers" answers the request's header lines, "/.ranges" the Range
headers of every request so far, one a line, "/.gets" each path a GET was
answered for so far with the number of those GETs ("PATH N" lines, sorted).

With --tls CERT KEY it speaks HTTPS instead; with --tls-new FOLDER it first
makes a self-signed certificate for 127.0.0.1 with openssl, FOLDER/cert.pem
and FOLDER/key.pem, and speaks HTTPS with it (a test program that cannot run
openssl itself, such as one under Wine, gets a certificate all the same).

Usage: http_server.py ROOT [--rules FILE] [--no-content-length] [--chunked]
       [--throttle BPS] [--drop-after N] [--ignore-ranges]
       [--tls CERT KEY | --tls-new FOLDER]
"""

import argparse
import email.utils
import hashlib
import http.server
import json
import os
import posixpath
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

CHUNK = 16384


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--rules")
    parser.add_argument("--no-content-length", action="store_true")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--throttle", type=int, default=0)
    parser.add_argument("--drop-after", type=int, default=-1)
    parser.add_argument("--ignore-ranges", action="store_true")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tls-new", metavar="FOLDER")
    return parser.parse_args()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, args, rules):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = os.path.realpath(args.root)
        self.defaults = {
            "no_content_length": args.no_content_length,
            "chunked": args.chunked,
            "throttle": args.throttle,
            "drop_after": args.drop_after,
            "ignore_ranges": args.ignore_ranges,
            "ignore_if_range": False,
        }
        self.rules = rules
        self.connections = 0
        self.gets = {}  # path -> GETs answered
        self.ranges = []  # every Range header received
        self.lock = threading.Lock()

    def handle_error(self, request, client_address):
        # A client that hangs up early (a refused body, a failed handshake)
        # is part of the tests, not a server fault.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)

    def get_request(self):
        sock, address = super().get_request()
        with self.lock:
            self.connections += 1
        return sock, address


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this each request
    # on a kept connection waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    server_version = "VaskTestHTTP/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def rule(self, path):
        merged = dict(self.server.defaults)
        merged.update(self.server.rules.get(path, {}))
        return merged

    def file_bytes(self, path):
        """The file's bytes and modification time, (None, None) without it."""
        relative = posixpath.normpath(path).lstrip("/")
        full = os.path.realpath(os.path.join(self.server.root, relative))
        if full != self.server.root and not full.startswith(self.server.root + os.sep):
            return None, None
        if not os.path.isfile(full):
            return None, None
        with open(full, "rb") as f:
            return f.read(), os.path.getmtime(full)

    @staticmethod
    def served_path(path, rule, earlier_gets):
        """The path whose file answers: the replacement once the first GET
        of a changing file was answered."""
        if "changes_to" not in rule or earlier_gets == 0:
            return path
        return "/" + rule["changes_to"].lstrip("/")

    def asked_range(self, rule, body, etag, modified):
        """(first, last) of a range request to honour, or None."""
        header = self.headers.get("Range")
        if header is None or rule["ignore_ranges"] or not header.startswith("bytes="):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and not rule["ignore_if_range"] and if_range not in (etag, modified):
            return None
        first, _, last = header[len("bytes="):].partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            return None
        first = int(first)
        last = min(int(last), len(body) - 1) if last else len(body) - 1
        if "range_from" in rule:
            first = rule["range_from"]
        return first, last

    def answer(self, send_body):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if path == "/.connections":
            with self.server.lock:
                count = self.server.connections
            return self.send_simple(200, str(count).encode(), send_body)
        if path == "/.request-headers":
            return self.send_simple(200, str(self.headers).encode("latin-1"), send_body)
        if path == "/.gets":
            with self.server.lock:
                gets = "".join("%s %d\n" % item for item in sorted(self.server.gets.items()))
            return self.send_simple(200, gets.encode("utf-8"), send_body)
        if path == "/.ranges":
            with self.server.lock:
                ranges = "".join(line + "\n" for line in self.server.ranges)
            return self.send_simple(200, ranges.encode("latin-1"), send_body)
        with self.server.lock:
            if "Range" in self.headers:
                self.server.ranges.append(self.headers["Range"])
            earlier = self.server.gets.get(path, 0)
            if send_body:
                self.server.gets[path] = earlier + 1

        rule = self.rule(path)
        body, mtime = self.file_bytes(self.served_path(path, rule, earlier))
        if "body" in rule:
            body, mtime = rule["body"].encode("latin-1"), None
        status = rule.get("status", 200 if body is not None else 404)
        if body is None:
            body = ("%d for %s\n" % (status, path)).encode("latin-1")
        etag = modified = content_range = None
        if status == 200 and mtime is not None:
            etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]
            modified = email.utils.formatdate(mtime, usegmt=True)
            asked = self.asked_range(rule, body, etag, modified)
            if asked is not None and asked[0] >= len(body):
                content_range = "bytes */%d" % len(body)
                status, body = 416, b""
            elif asked is not None:
                first, last = asked
                status = 206
                content_range = "bytes %d-%d/%d" % (first, last, len(body))
                body = body[first:last + 1]

        self.send_response(status)
        if "location" in rule:
            self.send_header("Location", rule["location"])
        if etag is not None:
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", modified)
            self.send_header("Accept-Ranges", "none" if rule["ignore_ranges"] else "bytes")
        if content_range is not None:
            self.send_header("Content-Range", content_range)
        # Pages are served as pages (notice boxes show them); the rest as bytes.
        content_type = "application/octet-stream"
        if path.endswith((".html", ".htm")) and body is not None:
            content_type = "text/html; charset=utf-8"
        self.send_header("Content-Type", content_type)
        chunked = rule["chunked"]
        close = rule["no_content_length"] and not chunked
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not rule["no_content_length"]:
            self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        drop_after = rule["drop_after"]
        if "drops" in rule and earlier >= rule["drops"]:
            drop_after = -1
        if send_body:
            self.send_body(body, chunked, rule["throttle"], drop_after)

    def send_simple(self, status, body, send_body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def send_body(self, body, chunked, throttle, drop_after):
        limit = len(body) if drop_after < 0 else min(drop_after, len(body))
        piece = CHUNK if throttle <= 0 else max(1, min(CHUNK, throttle // 20))
        started = time.monotonic()
        sent = 0
        while sent < limit:
            part = body[sent:min(limit, sent + piece)]
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            else:
                self.wfile.write(part)
            self.wfile.flush()
            sent += len(part)
            if throttle > 0:
                due = started + sent / throttle
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        if drop_after >= 0 and drop_after < len(body):
            # Gone mid-file: no chunk terminator, no more bytes, and a reset
            # rather than an orderly close. The reset waits a moment: one
            # that arrives before the client has read the bytes sent makes
            # its system throw them away, and the cut would move.
            self.wfile.flush()
            time.sleep(0.2)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if chunked:
            self.wfile.write(b"0\r\n\r\n")


def exit_with_parent():
    """The tests start this server; it must not outlive them."""
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            os._exit(0)


def main():
    args = parse_args()
    rules = {}
    if args.rules:
        with open(args.rules, encoding="utf-8") as f:
            rules = json.load(f)
    if args.tls_new:
        cert = os.path.join(args.tls_new, "cert.pem")
        key = os.path.join(args.tls_new, "key.pem")
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
             "-keyout", key, "-out", cert],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        args.tls = [cert, key]
    server = Server(args, rules)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
