#!/usr/bin/env python3
"""A dictionary service over HTTPS for the dictionary exchange tests.

dictionary_service.py PORT CERT KEY ANSWERFILE RECORDFILE

Serves on 127.0.0.1:PORT with the certificate and key given. Every POST is
recorded as one line of RECORDFILE: the path, the Content-Type and the body
as decoded JSON (sorted keys, ASCII escapes), or "invalid" with the raw body
when it is no JSON. The answer is read from ANSWERFILE at each request: its
first line is the status, the rest the body. Prints "ready" once it listens.
"""
import json
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main(port, cert, key, answer_file, record_file):
    class handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            try:
                decoded = json.dumps(json.loads(body.decode("utf-8")), sort_keys=True, ensure_ascii=True)
            except ValueError:
                decoded = "invalid " + repr(body)
            with open(record_file, "a") as record:
                record.write("%s %s %s\n" % (self.path, self.headers.get("Content-Type"), decoded))
            with open(answer_file, "rb") as f:
                status, _, answer = f.read().partition(b"\n")
            self.send_response(int(status))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(int(sys.argv[1]), *sys.argv[2:6])
