#!/usr/bin/env python3
"""A tiny HTTPS server on 127.0.0.1 for the update tests.

Usage: update_server.py ROOT CERT KEY. Serves the files of ROOT by path (the query is ignored),
answers /to-http with a redirect to plain http, /status/N with status N, /stall with the start of
a large body and then nothing more (until the client goes), logs each request path to
ROOT/requests.log, and prints its port on standard output once it listens. It stops at the end of
its standard input.
"""
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

root, cert, key = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(path + "\n")
        if path == "/to-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/app.tar.gz" % self.server.server_port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", str(100 << 20))
            self.end_headers()
            try:
                self.wfile.write(b"x" * 1024)
                self.wfile.flush()
                while True:
                    threading.Event().wait(1)
                    self.wfile.write(b"")  # a client that went away ends this thread
            except OSError:
                pass
            return
        if path.startswith("/status/"):
            self.send_response(int(path.rsplit("/", 1)[1]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        file = os.path.join(root, path.lstrip("/"))
        if not os.path.isfile(file):
            self.send_response(404, "Not Found")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_port, flush=True)
sys.stdin.read()
server.shutdown()
