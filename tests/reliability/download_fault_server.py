#!/usr/bin/env python3
"""A download server that lets one archive down once.

    download_fault_server.py FOLDER LOG NAME MODE

Listens on a free port of 127.0.0.1, prints that port on a line of its own and serves the
files of FOLDER under /quenmoor/data/, one thread per connection, until it is killed. The
first request for NAME fails the way MODE says; every later one is served whole, as a server
that has recovered would. Each answered request is logged to LOG as "path status bytes".

MODE:
  drop      the announced length, half the body, then the connection is closed
  status500 the server answers 500
  stall     the announced length, half the body, then nothing more
  unsized   no length announced, half the body, then a clean close: the transfer looks
            complete, and only the archive's digest can tell
"""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import raw_http  # noqa: E402

FOLDER, LOG, FAULT_NAME, FAULT_MODE = sys.argv[1:5]
PREFIX = "/quenmoor/data/"
lock = threading.Lock()
faulted = False


def log(path, status, sent):
    with lock:
        with open(LOG, "a") as f:
            f.write("%s %d %d\n" % (path, status, sent))


def head(status, length=None):
    reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}[status]
    lines = ["HTTP/1.1 %d %s" % (status, reason), "Content-Type: application/zip"]
    if length is not None:
        lines.append("Content-Length: %d" % length)
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def serve(sock, path):
    global faulted
    name = path[len(PREFIX):] if path.startswith(PREFIX) else None
    file = os.path.join(FOLDER, name) if name and "/" not in name else None
    if not file or not os.path.isfile(file):
        sock.sendall(head(404, 0))
        log(path, 404, 0)
        return
    with open(file, "rb") as f:
        body = f.read()
    with lock:
        fault = name == FAULT_NAME and not faulted
        faulted = faulted or fault
    half = body[:len(body) // 2]
    if not fault:
        sock.sendall(head(200, len(body)) + body)
        log(path, 200, len(body))
    elif FAULT_MODE == "status500":
        sock.sendall(head(500, 12) + b"server broke")
        log(path, 500, 12)
    elif FAULT_MODE == "drop":
        sock.sendall(head(200, len(body)) + half)
        log(path, 200, len(half))
    elif FAULT_MODE == "stall":
        sock.sendall(head(200, len(body)) + half)
        log(path, 200, len(half))
        time.sleep(60)
    elif FAULT_MODE == "unsized":
        sock.sendall(head(200) + half)
        log(path, 200, len(half))
    else:
        raise SystemExit("unknown fault " + FAULT_MODE)


if __name__ == "__main__":
    sys.exit(raw_http.serve_forever(serve))
