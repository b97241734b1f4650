#!/usr/bin/env python3
"""A misbehaving HTTP server for the fetcher's tests.

Listens on a free port of 127.0.0.1, prints that port on a line of its own and serves,
one thread per connection, until it is killed. Each path shows one way a real server or
network lets a download down; every response closes its connection.
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import raw_http  # noqa: E402

BODY = bytes(range(256)) * 400  # 102,400 bytes: several blocks of the fetcher
REASONS = {200: "OK", 302: "Found", 500: "Internal Server Error"}


def head(status, length=None, ctype="application/octet-stream", extra=()):
    lines = ["HTTP/1.1 %d %s" % (status, REASONS[status])]
    if ctype:
        lines.append("Content-Type: " + ctype)
    if length is not None:
        lines.append("Content-Length: %d" % length)
    lines.extend(extra)
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


def reset(sock):
    # A zero linger time makes close() send RST instead of FIN.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def serve(sock, path):
    half = len(BODY) // 2
    if path == "/ok":
        sock.sendall(head(200, len(BODY)) + BODY)
    elif path == "/status500":
        sock.sendall(head(500, 12, "text/plain") + b"server broke")
    elif path == "/no-type":
        sock.sendall(head(200, len(BODY), ctype=None) + BODY)
    elif path == "/chunked":
        sock.sendall(head(200, extra=["Transfer-Encoding: chunked"]))
        for i in range(0, len(BODY), 10000):
            sock.sendall(chunk(BODY[i:i + 10000]))
        sock.sendall(b"0\r\n\r\n")
    elif path == "/chunked-cut":
        # Chunks, then the connection ends without the final empty chunk.
        sock.sendall(head(200, extra=["Transfer-Encoding: chunked"]) + chunk(BODY[:half]))
    elif path == "/short":
        sock.sendall(head(200, len(BODY)) + BODY[:half])
    elif path == "/reset":
        sock.sendall(head(200, len(BODY)) + BODY[:half])
        time.sleep(0.2)
        reset(sock)
    elif path == "/stall":
        sock.sendall(head(200, len(BODY)) + BODY[:half])
        time.sleep(120)
    elif path == "/stall-headers":
        time.sleep(120)
    elif path == "/redirect":
        sock.sendall(head(302, 0, extra=["Location: /ok"]))
    elif path == "/redirect-loop":
        sock.sendall(head(302, 0, extra=["Location: /redirect-loop"]))
    elif path == "/redirect-file":
        sock.sendall(head(302, 0, extra=["Location: file:///etc/hostname"]))
    else:
        sock.sendall(head(500, 0))


if __name__ == "__main__":
    sys.exit(raw_http.serve_forever(serve))
