#!/usr/bin/env python3
"""HTTP peers for the client tests, each on 127.0.0.1 and the port given.

continue-chunked PORT BODYFILE [CERT KEY]: answers every GET with
  "100 Continue", then the file's bytes as a chunked 200 in small pieces,
  with TLS when a certificate is given.
heads PORT COUNTFILE: answers every request with a head whose status line
  has no number, and appends a line to COUNTFILE per request.
silent PORT: accepts connections and never answers.
full-backlog PORT: listens with the shortest backlog and never accepts;
  one connection of its own fills the queue, so later SYNs are dropped.
"""
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def listener(port, backlog=16):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(backlog)
    return s


def continue_chunked(port, body_file, cert=None, key=None):
    body = open(body_file, "rb").read()

    class handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.send_response_only(100)
            self.end_headers()
            self.wfile.flush()
            time.sleep(0.02)
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            for at in range(0, len(body), 700):
                piece = body[at:at + 700]
                chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
                # The chunk itself split across writes.
                for cut in range(0, len(chunk), 300):
                    self.wfile.write(chunk[cut:cut + 300])
                    self.wfile.flush()
                    time.sleep(0.001)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


def heads(port, count_file):
    s = listener(port)
    print("ready", flush=True)

    def serve(connection):
        data = b""
        while True:
            piece = connection.recv(4096)
            if not piece:
                return
            data += piece
            while b"\r\n\r\n" in data:
                _, data = data.split(b"\r\n\r\n", 1)
                with open(count_file, "a") as f:
                    f.write("request\n")
                connection.sendall(b"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n")

    while True:
        connection, _ = s.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


def silent(port):
    s = listener(port)
    print("ready", flush=True)
    held = []
    while True:
        connection, _ = s.accept()
        held.append(connection)


def full_backlog(port):
    s = listener(port, 0)
    filler = socket.create_connection(("127.0.0.1", port))
    second = socket.socket()
    second.setblocking(False)
    second.connect_ex(("127.0.0.1", port))
    time.sleep(0.2)
    print("ready", flush=True)
    while True:
        time.sleep(60)
    del filler


if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "continue-chunked":
        continue_chunked(port, *sys.argv[3:])
    elif mode == "heads":
        heads(port, sys.argv[3])
    elif mode == "silent":
        silent(port)
    elif mode == "full-backlog":
        full_backlog(port)
