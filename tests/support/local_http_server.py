#!/usr/bin/env python3
"""A small HTTP server for the download tests, bound to 127.0.0.1 only.

Usage: local_http_server.py ROOT_FOLDER
Prints "PORT <n>" on its first line once it listens, then serves until its parent
process goes away (or for at most ten minutes).

Paths (a query string is ignored when the file is looked up):
  /files/NAME              the file ROOT/NAME
  /status/CODE/NAME        status CODE with a small HTML body
  /html/NAME               status 200 with an HTML error page instead of audio
  /short/NAME              the first half of the file, with the full Content-Length
  /slow/MS/NAME            the file in 4 KiB pieces, MS milliseconds between pieces
  /stall/NAME              the first 4 KiB of the file, then nothing until the client leaves
  /redirect/N/NAME         a chain of N 302 redirects that ends at /files/NAME
  /__log                   the request log ("GET /path" per line; this path is not logged)
  /__clear                 empties the log
"""

import http.server
import os
import sys
import threading
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])
LOG = []
LOG_LOCK = threading.Lock()
MAX_LIFETIME_SECONDS = 600


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path

        if path == "/__log":
            with LOG_LOCK:
                body = "".join(line + "\n" for line in LOG).encode()
            return self.send_body(200, body, "text/plain")

        if path == "/__clear":
            with LOG_LOCK:
                LOG.clear()
            return self.send_body(200, b"", "text/plain")

        with LOG_LOCK:
            LOG.append("GET " + self.path)

        parts = [urllib.parse.unquote(p) for p in path.split("/")[1:]]
        mode = parts[0] if parts else ""

        try:
            if mode == "files":
                self.send_body(200, self.read_file(parts[1:]), "application/octet-stream")
            elif mode == "status":
                self.send_body(int(parts[1]), b"<html><body>error</body></html>", "text/html")
            elif mode == "html":
                self.send_body(200, b"<!DOCTYPE html><html><body><h1>Sorry, something went wrong"
                                    b"</h1></body></html>", "text/html")
            elif mode == "short":
                self.send_short(self.read_file(parts[1:]))
            elif mode == "slow":
                self.send_slowly(self.read_file(parts[2:]), int(parts[1]) / 1000.0)
            elif mode == "stall":
                self.send_stalled(self.read_file(parts[1:]))
            elif mode == "redirect":
                self.send_redirect(int(parts[1]), "/".join(parts[2:]))
            else:
                self.send_body(404, b"not found", "text/plain")
        except FileNotFoundError:
            self.send_body(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def read_file(self, name_parts):
        name = "/".join(name_parts)
        full = os.path.abspath(os.path.join(ROOT, name))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            raise FileNotFoundError(name)
        with open(full, "rb") as f:
            return f.read()

    def send_body(self, code, body, content_type):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_short(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True

    def send_slowly(self, body, pause):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for start in range(0, len(body), 4096):
            self.wfile.write(body[start:start + 4096])
            self.wfile.flush()
            time.sleep(pause)

    def send_stalled(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:4096])
        self.wfile.flush()
        # Keep the connection open without sending more, until the client gives up.
        deadline = time.time() + 60
        self.connection.settimeout(0.2)
        while time.time() < deadline:
            try:
                if self.connection.recv(1) == b"":
                    break
            except OSError as e:
                if "timed out" not in str(e):
                    break
        self.close_connection = True

    def send_redirect(self, steps, name):
        target = "/files/" + name if steps <= 1 else "/redirect/%d/%s" % (steps - 1, name)
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()


def watch_parent(server, parent):
    started = time.time()
    while os.getppid() == parent and time.time() - started < MAX_LIFETIME_SECONDS:
        time.sleep(0.2)
    server.shutdown()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=watch_parent, args=(server, os.getppid()), daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
