#!/usr/bin/env python3
"""A web service for the action URL tests: action_peers.py PORT OUTFILE.
Appends every request to OUTFILE as one JSON line (the head as text, the
body) and answers 200 with the body "ok". Prints "ready" once it listens."""
import json
import socket
import sys
import threading

port, out_path = int(sys.argv[1]), sys.argv[2]
lock = threading.Lock()


def serve(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    with lock, open(out_path, "a") as out:
        out.write(json.dumps({"head": head.decode("latin-1"), "body": body.decode("latin-1")}) + "\n")
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    conn.close()


s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(16)
print("ready", flush=True)
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
