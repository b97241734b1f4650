"""The bare HTTP/1.1 server under the tests' misbehaving servers.

serve_forever(serve) listens on a free port of 127.0.0.1, prints that port on a line of its
own and hands each request, one thread per connection, to serve(sock, path), which writes
the raw response (status line, headers, body, or deliberately less) itself. Runs until the
process is killed.
"""
import socketserver


class _Handler(socketserver.BaseRequestHandler):
    serve = None

    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            more = self.request.recv(4096)
            if not more:
                return
            data += more
        path = data.split(b"\r\n", 1)[0].split(b" ")[1].decode()
        try:
            type(self).serve(self.request, path)
        except OSError:
            pass  # the client gave up: that is what some tests are about


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_forever(serve):
    handler = type("Handler", (_Handler,), {"serve": staticmethod(serve)})
    server = _Server(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()
