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
  /drip/BPS/NAME           the file (its length announced) at BPS bytes a second
  /dripheaders/NAME        the status line and headers at one byte a second, then the file
  /redirect/N/NAME         a chain of N 302 redirects that ends at /files/NAME
  /ftpredirect/PORT/NAME   a 302 redirect to ftp://127.0.0.1:PORT/NAME
  /chunked/NAME            the file as a chunked body, with no length announced
  /chunkedshort/NAME       the first half of the file as chunks, then the connection closes
  /endless[/NAME]          a chunked body of zeros that never ends
  /announce/BYTES[/NAME]   Content-Length BYTES, then zeros until the client leaves
  /__log                   the request log (one line per event; these paths are not logged)
  /__clear                 empties the log
  /__await?line=P&ms=N     "1" as soon as a log line starts with P, "0" after N ms

Log lines: "GET /path" when a request arrives, "HOLD /path" once a stalled or dripping
answer has sent its first bytes and is holding the connection, "MORE /path" when a
dripping answer has sent its second piece.
"""

import http.server
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

ROOT = os.path.abspath(sys.argv[1])
LOG = []
LOG_CHANGED = threading.Condition()
MAX_LIFETIME_SECONDS = 600
MAX_AWAIT_SECONDS = 60
PIECE = 65536


def log(line):
    with LOG_CHANGED:
        LOG.append(line)
        LOG_CHANGED.notify_all()


def await_line(prefix, seconds):
    deadline = time.monotonic() + min(seconds, MAX_AWAIT_SECONDS)
    with LOG_CHANGED:
        while not any(line.startswith(prefix) for line in LOG):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            LOG_CHANGED.wait(remaining)
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        path = split.path

        if path.startswith("/__"):
            return self.answer_control(path, urllib.parse.parse_qs(split.query))

        log("GET " + self.path)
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
            elif mode == "drip":
                self.send_dripping(self.read_file(parts[2:]), int(parts[1]))
            elif mode == "dripheaders":
                self.send_dripping_headers(self.read_file(parts[1:]))
            elif mode == "redirect":
                self.send_redirect(int(parts[1]), "/".join(parts[2:]))
            elif mode == "ftpredirect":
                self.send_location("ftp://127.0.0.1:%d/%s" % (int(parts[1]), "/".join(parts[2:])))
            elif mode == "chunked":
                self.send_chunked(self.read_file(parts[1:]), complete=True)
            elif mode == "chunkedshort":
                self.send_chunked(self.read_file(parts[1:]), complete=False)
            elif mode == "endless":
                self.send_endless_chunks()
            elif mode == "announce":
                self.send_announced(int(parts[1]))
            else:
                self.send_body(404, b"not found", "text/plain")
        except FileNotFoundError:
            self.send_body(404, b"not found", "text/plain")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def answer_control(self, path, query):
        if path == "/__log":
            with LOG_CHANGED:
                body = "".join(line + "\n" for line in LOG).encode()
        elif path == "/__clear":
            with LOG_CHANGED:
                LOG.clear()
            body = b""
        elif path == "/__await":
            found = await_line(query.get("line", [""])[0], int(query.get("ms", ["0"])[0]) / 1000.0)
            body = b"1" if found else b"0"
        else:
            return self.send_body(404, b"not found", "text/plain")
        self.send_body(200, body, "text/plain")

    def read_file(self, name_parts):
        name = "/".join(name_parts)
        full = os.path.abspath(os.path.join(ROOT, name))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            raise FileNotFoundError(name)
        with open(full, "rb") as f:
            return f.read()

    def client_left(self, seconds):
        """Waits up to seconds; true as soon as the client has closed its end. A client
        that reuses its connection may already have sent its next request: that is only
        peeked at, never read here, and the pause still lasts its time."""
        deadline = time.monotonic() + max(0.0, seconds)
        try:
            readable, _, _ = select.select([self.connection], [], [], max(0.0, seconds))
            if not readable:
                return False
            if self.connection.recv(1, socket.MSG_PEEK) == b"":
                return True
            time.sleep(max(0.0, deadline - time.monotonic()))
            return False
        except OSError:
            return True

    def send_head(self, code, content_type, length=None, extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def send_body(self, code, body, content_type):
        self.send_head(code, content_type, len(body))
        self.wfile.write(body)

    def send_short(self, body):
        self.send_head(200, "application/octet-stream", len(body), [("Connection", "close")])
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True

    def send_slowly(self, body, pause):
        self.send_head(200, "application/octet-stream", len(body))
        for start in range(0, len(body), 4096):
            self.wfile.write(body[start:start + 4096])
            self.wfile.flush()
            if self.client_left(pause):
                break
        self.close_connection = True

    def send_stalled(self, body):
        self.send_head(200, "application/octet-stream", len(body))
        self.wfile.write(body[:4096])
        self.wfile.flush()
        log("HOLD " + self.path)
        # Keep the connection open without sending more, until the client gives up.
        self.client_left(60)
        self.close_connection = True

    def send_dripping(self, body, bytes_per_second):
        self.send_head(200, "application/octet-stream", len(body))
        self.wfile.flush()
        self.drip(body, max(1, bytes_per_second))

    def send_dripping_headers(self, body):
        head = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: %d\r\n\r\n" % len(body)).encode()
        if self.drip(head, 1):
            self.wfile.write(body)
        self.close_connection = True

    def drip(self, data, bytes_per_second):
        """Sends data at bytes_per_second in tenths of a second; false when the client left."""
        piece = max(1, bytes_per_second // 10)
        interval = piece / bytes_per_second
        for start in range(0, len(data), piece):
            self.wfile.write(data[start:start + piece])
            self.wfile.flush()
            if start <= piece:
                log(("HOLD " if start == 0 else "MORE ") + self.path)
            if self.client_left(interval):
                self.close_connection = True
                return False
        return True

    def send_redirect(self, steps, name):
        self.send_location("/files/" + name if steps <= 1 else "/redirect/%d/%s" % (steps - 1, name))

    def send_location(self, target):
        self.send_head(302, "text/plain", 0, [("Location", target)])

    def send_chunked(self, body, complete):
        self.send_head(200, "application/octet-stream", None, [("Transfer-Encoding", "chunked")])
        end = len(body) if complete else len(body) // 2
        for start in range(0, end, PIECE):
            piece = body[start:min(end, start + PIECE)]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        if complete:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = not complete

    def send_endless_chunks(self):
        self.send_head(200, "application/octet-stream", None, [("Transfer-Encoding", "chunked")])
        chunk = b"%x\r\n" % PIECE + bytes(PIECE) + b"\r\n"
        while True:
            self.wfile.write(chunk)

    def send_announced(self, length):
        self.send_head(200, "application/octet-stream", length)
        zeros = bytes(PIECE)
        sent = 0
        while sent < length:
            n = min(PIECE, length - sent)
            self.wfile.write(zeros[:n])
            sent += n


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
