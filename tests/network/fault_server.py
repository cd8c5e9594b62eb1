#!/usr/bin/env python3
"""An HTTPS server that misbehaves on request, for the download tests.

Usage: fault_server.py CERT KEY LIFETIME_SECONDS [--port PORT] [--serve FOLDER [--stall NAME]]

Listens on two loopback ports, the first PORT or a free one, and prints
"<port> <target-port>" on one line. The second listener stands for a
redirect target: it only counts the connections it accepts, reported by
GET /target-hits on the first one. The server ends when standard input
closes (its parent is gone) or after LIFETIME_SECONDS, whichever comes first.

With --serve, /downloads/<name> is the file <name> of FOLDER. The body of
the file named by --stall stops halfway: the server prints "stalled
/downloads/<name>" and sends the rest once a line "release" arrives on
standard input, so the test decides how long the download lasts.

Paths:
  /status/<code>            that status; 200 with an empty body
  /redirect/<code>          that status with a Location on the target
  /redirect-bare/<code>     that status without a Location
  /body/<n>                 200 with n bytes
  /truncated/<n>            announces n bytes, sends half, closes
  /stall-head/<seconds>     waits before the head
  /stall-body/<seconds>     sends the head and a few bytes, then waits
  /target-hits              the number of connections the target accepted
  /downloads/<name>         with --serve: the file, whole or stalled (see above)
"""

import argparse
import http.server
import os
import socket
import ssl
import sys
import threading
import time

target_hits = 0
target_lock = threading.Lock()
released = threading.Event()
print_lock = threading.Lock()


def say(line):
    with print_lock:
        print(line, flush=True)


def count_target(listener):
    global target_hits
    while True:
        conn, _ = listener.accept()
        with target_lock:
            target_hits += 1
        conn.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    target_port = 0
    folder = None
    stalled = None

    def log_message(self, *args):
        pass

    def plain(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        if kind == "status":
            self.plain(int(arg))
        elif kind == "redirect":
            target = "https://localhost:%d/downloads/beta-update.json" % self.target_port
            self.plain(int(arg), headers=[("Location", target)])
        elif kind == "redirect-bare":
            self.plain(int(arg))
        elif kind == "body":
            self.plain(200, b"x" * int(arg))
        elif kind == "truncated":
            n = int(arg)
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.write(b"x" * (n // 2))
            self.wfile.flush()
            self.close_connection = True
        elif kind == "stall-head":
            time.sleep(float(arg))
            self.plain(200, b"late")
        elif kind == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(float(arg))
            self.close_connection = True
        elif kind == "target-hits":
            with target_lock:
                self.plain(200, str(target_hits).encode())
        elif kind == "downloads" and self.folder and len(parts) == 2:
            self.serve(arg)
        else:
            self.plain(404)

    def serve(self, name):
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                body = f.read()
        except OSError:
            self.plain(404)
            return
        if name != self.stalled:
            self.plain(200, body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        say("stalled " + self.path)
        released.wait()
        self.wfile.write(body[len(body) // 2:])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, port):
        super().__init__(("127.0.0.1", port), Handler)
        self.context = context

    def get_request(self):
        # The handshake runs in the request's own thread, so a client that
        # stalls cannot hold up the others.
        conn, addr = self.socket.accept()
        return self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), addr


def follow_stdin():
    for line in sys.stdin:
        if line.strip() == "release":
            released.set()
    os._exit(0)  # the parent is gone


def main():
    options = argparse.ArgumentParser()
    options.add_argument("cert")
    options.add_argument("key")
    options.add_argument("lifetime", type=float)
    options.add_argument("--port", type=int, default=0)
    options.add_argument("--serve")
    options.add_argument("--stall")
    args = options.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    Handler.folder, Handler.stalled = args.serve, args.stall

    target = socket.socket()
    target.bind(("127.0.0.1", 0))
    target.listen(16)
    Handler.target_port = target.getsockname()[1]
    threading.Thread(target=count_target, args=(target,), daemon=True).start()

    server = Server(context, args.port)
    threading.Thread(target=follow_stdin, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    say("%d %d" % (server.server_address[1], Handler.target_port))
    server.serve_forever()


if __name__ == "__main__":
    main()
