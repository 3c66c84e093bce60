#!/usr/bin/env python3
"""Drives rtpengine over its ng control protocol for the RTP relay bench.

The ng protocol is bencode over UDP: each request is a cookie, a space and a
bencoded dictionary; the answer repeats the cookie. A call is created with
"offer" (the caller's SDP, answered with the SDP the callee is to see) and
"answer" (the callee's SDP, answered with the SDP the caller is to see), and
ended with "delete".

  rtpengine_ng.py setup  NG_PORT CALLS BASE SOCKETS OUT_FILE
  rtpengine_ng.py delete NG_PORT CALLS

setup creates CALLS calls whose caller end is 127.0.0.1 at BASE + 2 * (i %
SOCKETS) and whose callee end is at BASE + 2 * (SOCKETS + i % SOCKETS), the
sockets rtp_load binds, and writes for each call the port the caller sends
to and the port the callee sends to, the calls file of rtp_load.
"""
import os
import re
import socket
import sys


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(value)


def bdecode(data, i=0):
    c = data[i:i + 1]
    if c == b"i":
        end = data.index(b"e", i)
        return int(data[i + 1:end]), end + 1
    if c == b"l":
        i += 1
        out = []
        while data[i:i + 1] != b"e":
            v, i = bdecode(data, i)
            out.append(v)
        return out, i + 1
    if c == b"d":
        i += 1
        out = {}
        while data[i:i + 1] != b"e":
            k, i = bdecode(data, i)
            v, i = bdecode(data, i)
            out[k.decode()] = v
        return out, i + 1
    colon = data.index(b":", i)
    n = int(data[i:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


class ng_client:
    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(5)
        self.address = ("127.0.0.1", port)
        self.serial = 0

    def request(self, message):
        self.serial += 1
        cookie = b"%d_%d" % (os.getpid(), self.serial)
        self.sock.sendto(cookie + b" " + bencode(message), self.address)
        while True:
            data, _ = self.sock.recvfrom(65536)
            got_cookie, _, body = data.partition(b" ")
            if got_cookie == cookie:
                break
        answer, _ = bdecode(body)
        if answer.get("result") != b"ok":
            raise RuntimeError("rtpengine refused %s: %r" % (message["command"], answer))
        return answer


def sdp(port, session):
    return ("v=0\r\no=- %d 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=ptime:20\r\na=sendrecv\r\n" % (session, port))


def media_port(text):
    match = re.search(rb"^m=audio (\d+) ", text, re.M)
    if not match:
        raise RuntimeError("no audio port in %r" % text)
    return int(match.group(1))


def setup(client, calls, base, sockets, out_file):
    lines = []
    for i in range(calls):
        call_id = "bench-%d" % i
        caller = base + 2 * (i % sockets)
        callee = base + 2 * (sockets + i % sockets)
        offer = client.request({"command": "offer", "call-id": call_id, "from-tag": "a%d" % i,
                                "sdp": sdp(caller, i + 1)})
        answer = client.request({"command": "answer", "call-id": call_id, "from-tag": "a%d" % i,
                                 "to-tag": "b%d" % i, "sdp": sdp(callee, i + 100000)})
        # The callee sends where the offer pointed it, the caller where the
        # answer did.
        lines.append("%d %d\n" % (media_port(answer["sdp"]), media_port(offer["sdp"])))
    with open(out_file, "w") as f:
        f.writelines(lines)


def delete(client, calls):
    for i in range(calls):
        client.request({"command": "delete", "call-id": "bench-%d" % i, "from-tag": "a%d" % i})


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "setup":
        setup(ng_client(int(sys.argv[2])), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    elif len(sys.argv) == 4 and sys.argv[1] == "delete":
        delete(ng_client(int(sys.argv[2])), int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
