#!/usr/bin/env python3
"""A device's web interface, as far as the remote set-up talks to it.

Usage: fake_device.py ADDRESS PORT LOG
Every request is appended to LOG as one JSON line (method, path, the Cookie,
Authorization and Content-Type headers, the body length and its first 300
bytes as Latin-1). A POST whose path holds "dologin" is answered with the
JSON of a successful login with session id "S1", one whose path holds
"login" with a session cookie; a GET whose path holds "status" with the
text "device-status"; every other request with an empty 200.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "cookie": self.headers.get("Cookie", ""),
            "authorization": self.headers.get("Authorization", ""),
            "type": self.headers.get("Content-Type", ""),
            "length": len(body),
            "body": body[:300].decode("latin-1"),
        }
        with open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, extra_headers=(), body=b""):
        self.send_response(200)
        for name, value in extra_headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record(b"")
        self.answer(body=b"device-status" if "status" in self.path else b"")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        if "dologin" in self.path:
            self.answer([("Content-Type", "application/json")],
                        json.dumps({"response": "success", "body": {"sid": "S1"}}).encode())
        elif "login" in self.path:
            self.answer([("Set-Cookie", "JSESSIONID=fake-session-1")])
        else:
            self.answer()

    def log_message(self, *args):
        pass


def main():
    server = ThreadingHTTPServer((sys.argv[1], int(sys.argv[2])), Handler)
    server.log_path = sys.argv[3]
    server.serve_forever()


if __name__ == "__main__":
    main()
