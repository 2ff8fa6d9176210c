#!/usr/bin/env python3
"""A scriptable HTTP/1.1 server on a loopback socket, for tests of the program's downloads.

It answers every request from a script, a JSON file that it reads again at each request,
so that a test can change the answers between two downloads:

    {
      "routes": {
        "/manifest.txt": [ {"status": 200, "body_hex": "..."} ],
        "/pack.frk": [ {"status": 200, "body_file": "/tmp/bad.frk"},
                       {"status": 200, "body_file": "/tmp/good.frk"} ],
        "/moved": [ {"status": 302, "headers": [["Location", "/elsewhere"]]} ],
        "/slow": [ {"stall": 30} ],
        "/drip": [ {"trickle": 0.5} ],
        "/flood": [ {"endless": true} ],
        "/gone": [ {"close": true} ]
      },
      "directory": "/tmp/served"
    }

A route holds one reply per attempt; the last one repeats. A route's attempt count starts
afresh whenever its replies change in the script. A reply has a status (200 unless given),
headers, and a body from "body_hex" or from the file "body_file"; "stall" accepts the
request and then sends nothing for that many seconds before closing; "trickle" sends the
status and headers, then one body byte every that many seconds; "endless" sends the status
and headers, then body bytes as fast as the client takes them. Neither of those two names
a length, and each goes on until the client goes away or "for" seconds (120 unless given)
have passed. "close" closes the connection without an answer. A request target that no route names is served from
"directory" when it is a plain relative path of a file there (no "." or ".." component,
no backslash, no decoding), else answered 404.

Every request is appended to the log file as one line, "<method> <target>", before it is
answered, so a client that has its answer also finds its request in the log.

The server takes its listening socket from the file descriptor given with --listen-fd
(the test binds it on 127.0.0.1 and knows the port before the server starts), or binds
127.0.0.1 itself on --port (0: any free port) and prints "PORT <n>" on standard output.
"""

import argparse
import http.server
import json
import os
import socket
import sys
import threading
import time

# How long a trickling or endless answer goes on at most, unless its reply says "for".
STREAM_SECONDS = 120
ENDLESS_CHUNK = b"\x5a" * 65536


class Script:
    """The current script, re-read at each request, with the attempt count per route."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.definitions = {}
        self.attempts = {}

    def _load(self):
        try:
            with open(self.path, "rb") as source:
                return json.loads(source.read() or b"{}")
        except FileNotFoundError:
            return {}

    def next_reply(self, target):
        """The reply for this attempt at target, or None when no route names it; and the
        directory to serve from."""
        with self.lock:
            script = self._load()
            routes = script.get("routes", {})
            for name, replies in routes.items():
                definition = json.dumps(replies, sort_keys=True)
                if self.definitions.get(name) != definition:
                    self.definitions[name] = definition
                    self.attempts[name] = 0
            replies = routes.get(target)
            if not replies:
                return None, script.get("directory")
            attempt = self.attempts[target]
            self.attempts[target] = attempt + 1
            return replies[min(attempt, len(replies) - 1)], script.get("directory")


def served_file(directory, target):
    """The file below directory that target names, or None."""
    if not directory:
        return None
    path = target.split("?", 1)[0]
    components = path[1:].split("/") if path.startswith("/") else []
    if not components or any(c in ("", ".", "..") or "\\" in c for c in components):
        return None
    candidate = os.path.join(directory, *components)
    return candidate if os.path.isfile(candidate) else None


def make_handler(script, log_path):
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def handle(self):
            try:
                super().handle()
            except (ConnectionError, TimeoutError):
                pass

        def do_GET(self):
            self.answer(with_body=True)

        def do_HEAD(self):
            self.answer(with_body=False)

        def log_request_line(self):
            with log_lock, open(log_path, "a", encoding="utf-8", errors="surrogateescape") as log:
                log.write(f"{self.command} {self.path}\n")

        def answer(self, with_body):
            self.log_request_line()
            reply, directory = script.next_reply(self.path)
            if reply is None:
                file = served_file(directory, self.path)
                reply = {"status": 200, "body_file": file} if file else {"status": 404}
            if reply.get("stall"):
                time.sleep(float(reply["stall"]))
                self.close_connection = True
                return
            if reply.get("close"):
                self.close_connection = True
                return
            if reply.get("trickle") or reply.get("endless"):
                self.stream(reply)
                return
            if "body_file" in reply:
                with open(reply["body_file"], "rb") as source:
                    body = source.read()
            else:
                body = bytes.fromhex(reply.get("body_hex", ""))
            self.send_response(int(reply.get("status", 200)))
            for name, value in reply.get("headers", []):
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if with_body:
                self.wfile.write(body)

        def stream(self, reply):
            """A body of no stated length, a byte at a time or in a flood, until the
            client goes away or the reply's time is up."""
            self.send_response(int(reply.get("status", 200)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            interval = float(reply.get("trickle") or 0)
            chunk = ENDLESS_CHUNK if interval == 0 else b"\x5a"
            deadline = time.monotonic() + float(reply.get("for", STREAM_SECONDS))
            while time.monotonic() < deadline:
                self.wfile.write(chunk)
                self.wfile.flush()
                if interval > 0:
                    time.sleep(interval)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--script", required=True, help="the JSON script")
    parser.add_argument("--log", required=True, help="the request log, appended to")
    parser.add_argument("--listen-fd", type=int, help="an inherited listening socket")
    parser.add_argument("--port", type=int, default=0, help="the port to bind on 127.0.0.1")
    options = parser.parse_args()

    handler = make_handler(Script(options.script), options.log)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler, bind_and_activate=False)
    server.daemon_threads = True
    server.socket.close()
    if options.listen_fd is not None:
        server.socket = socket.socket(fileno=options.listen_fd)
    else:
        server.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.socket.bind(("127.0.0.1", options.port))
        server.socket.listen(64)
        print(f"PORT {server.socket.getsockname()[1]}", flush=True)
    server.server_address = server.socket.getsockname()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
