#!/usr/bin/env python3
"""Posts one SOAP envelope with python3-requests and prints the HTTP status
on the first line, then the answer body. Usage:
soap_post.py URL ENVELOPE_FILE [CURL_COOKIE_JAR]
The jar, when given, is the one curl wrote at login: its session cookie
goes with the request."""
import sys

import requests


def main():
    url, envelope_file = sys.argv[1], sys.argv[2]
    headers = {"Content-Type": "text/xml; charset=utf-8"}
    if len(sys.argv) > 3:
        # Read by hand: curl marks HttpOnly cookies with a "#HttpOnly_"
        # prefix that the standard library's jar reader takes for a comment.
        pairs = []
        with open(sys.argv[3]) as jar:
            for line in jar:
                line = line.rstrip("\n")
                if line.startswith("#HttpOnly_"):
                    line = line[len("#HttpOnly_"):]
                elif line.startswith("#") or not line.strip():
                    continue
                fields = line.split("\t")
                if len(fields) >= 7:
                    pairs.append(f"{fields[5]}={fields[6]}")
        headers["Cookie"] = "; ".join(pairs)
    with open(envelope_file, "rb") as f:
        body = f.read()
    answer = requests.post(url, data=body, timeout=20, headers=headers)
    sys.stdout.write(f"{answer.status_code}\n")
    sys.stdout.write(answer.text)


if __name__ == "__main__":
    main()
