#!/usr/bin/python3
"""Checks http_sink.py on loopback: answers follow the script in order
(method, path pattern, times, status, headers, body), a request no answer
takes gets 404, and every request is logged with its method, path, headers
and body."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append("%s: got %r, wanted %r" % (what, got, wanted))


def request(base, method, path, body=None):
    req = urllib.request.Request(base + path, data=body, method=method)
    if body is not None:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=10) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


with tempfile.TemporaryDirectory() as work:
    script = os.path.join(work, "script.json")
    log = os.path.join(work, "log.jsonl")
    json.dump([
        {"method": "POST", "path": "^/status\\?", "status": 201, "body": "first", "times": 1},
        {"method": "POST", "path": "^/status", "status": 202, "reason": "Taken",
         "headers": {"Content-Type": "text/xml"}, "body": "<ok/>"},
        {"method": "GET", "status": 200, "body": "any get"},
    ], open(script, "w"))
    sink = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "http_sink.py"), "0", log, script],
                            stdout=subprocess.PIPE, text=True)
    try:
        ready = sink.stdout.readline().split()
        check("ready line", ready[0] if ready else "", "ready")
        base = "http://127.0.0.1:%s" % ready[1]
        status, _, body = request(base, "POST", "/status?user=40", b'{"a": "<&>"}')
        check("first POST", (status, body), (201, b"first"))
        status, headers, body = request(base, "POST", "/status?user=40", b"again")
        check("second POST", (status, headers.get("Content-Type"), body), (202, "text/xml", b"<ok/>"))
        check("GET", request(base, "GET", "/anything")[::2], (200, b"any get"))
        check("PUT nobody takes", request(base, "PUT", "/status")[0], 404)
        entries = [json.loads(line) for line in open(log)]
        check("logged", [(e["method"], e["path"], e["status"]) for e in entries],
              [("POST", "/status?user=40", 201), ("POST", "/status?user=40", 202), ("GET", "/anything", 200),
               ("PUT", "/status", 404)])
        check("body", base64.b64decode(entries[0]["body"]), b'{"a": "<&>"}')
        check("header", dict(entries[0]["headers"]).get("Content-Type"), "application/json")
    finally:
        sink.kill()
        sink.wait()

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
