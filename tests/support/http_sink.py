#!/usr/bin/python3
"""An HTTP sink for the end-to-end tests (Python's http.server, stdlib only).

http_sink.py PORT LOGFILE [SCRIPT] [--tls CERT KEY]
Listens on 127.0.0.1:PORT (0: a free port) and answers every request by
SCRIPT, a JSON list of answers tried in order:
  {"method": "POST",          only this method (any when left out)
   "path": "^/rest/",         a regular expression searched in the path with
                              its query (any when left out)
   "status": 200, "reason": "OK", "headers": {"Content-Type": "text/xml"},
   "body": "text",            the answer's body (empty when left out)
   "delay_ms": 0,             held back this long before answering
   "times": 1}                answers this many requests, then is passed over
                              (without limit when left out)
The first answer that matches and has times left is sent; a request that
none takes is answered 404. Without SCRIPT every request gets 200 and an
empty body. Each request is appended to LOGFILE as one JSON line: method,
path, headers (name and value pairs in order), body (Base64), the status
sent and the time. "ready PORT" is printed once it listens.
"""
import base64
import json
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

args = [a for a in sys.argv[1:]]
tls = None
if "--tls" in args:
    at = args.index("--tls")
    tls = args[at + 1:at + 3]
    del args[at:at + 3]
port = int(args[0])
log_path = args[1]
answers = json.load(open(args[2])) if len(args) > 2 else [{"status": 200}]
used = [0] * len(answers)
lock = threading.Lock()


def choose(method, path):
    with lock:
        for n, answer in enumerate(answers):
            if answer.get("method", method) != method:
                continue
            if "path" in answer and not re.search(answer["path"], path):
                continue
            if "times" in answer and used[n] >= answer["times"]:
                continue
            used[n] += 1
            return answer
    return {"status": 404, "body": "no answer in the script"}


class handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        chosen = choose(self.command, self.path)
        status = chosen.get("status", 200)
        with lock, open(log_path, "a") as out:
            out.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()],
                                  "body": base64.b64encode(body).decode(), "status": status,
                                  "time": time.time()}) + "\n")
        if chosen.get("delay_ms"):
            time.sleep(chosen["delay_ms"] / 1000.0)
        payload = chosen.get("body", "").encode()
        self.send_response(status, chosen.get("reason"))
        for name, value in chosen.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = answer

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", port), handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready %d" % server.server_address[1], flush=True)
server.serve_forever()
