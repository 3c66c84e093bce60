#!/usr/bin/env python3
"""Socket clients of the web router for the network tests: pipelined
requests, an input too long for any request, CSTA frames without a session
and of length 0, and WebSocket handshakes. Every wait is bounded; the result
is one line on standard output."""
import socket
import sys
import time

BOUND = 20.0


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=BOUND)
    s.settimeout(BOUND)
    return s


class reader:
    """Reads answers off a socket: heads, bodies of a Content-Length, and
    whatever comes until the peer closes."""

    def __init__(self, s):
        self.s = s
        self.data = b""
        self.closed = False

    def fill(self, deadline):
        if self.closed:
            return False
        self.s.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            chunk = self.s.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        return True

    def answer(self):
        """One answer: (status code, head text, body bytes); None when none
        came whole within the bound."""
        deadline = time.monotonic() + BOUND
        while b"\r\n\r\n" not in self.data:
            if not self.fill(deadline) and (self.closed or time.monotonic() >= deadline):
                return None
        end = self.data.index(b"\r\n\r\n")
        head = self.data[:end].decode("latin-1")
        length = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(self.data) < end + 4 + length:
            if not self.fill(deadline) and (self.closed or time.monotonic() >= deadline):
                return None
        body = self.data[end + 4:end + 4 + length]
        self.data = self.data[end + 4 + length:]
        return int(head.split(" ")[1]), head, body

    def until_quiet(self, quiet):
        """Everything that comes until nothing has come for quiet seconds or
        the peer closes."""
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            if not self.fill(min(deadline, time.monotonic() + quiet)):
                break
        taken, self.data = self.data, b""
        return taken


def pipeline(port, paths):
    """All requests in one write; each answer's status in the order they
    came, with the body's length for files sent from the folders."""
    s = connect(port)
    s.sendall(b"".join(b"GET /" + p.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" for p in paths))
    r = reader(s)
    out = []
    for p in paths:
        a = r.answer()
        if a is None:
            out.append("none")
            break
        if a[0] == 200 and p.startswith(("tftp/", "images/")):
            out.append("%d:%d" % (a[0], len(a[2])))
        else:
            out.append("%d" % a[0])
    print(" ".join(out))


def too_long(port):
    """A request whose body never ends within the input limit: 1,048,577
    bytes in all, then more; counts the 413 answers."""
    s = connect(port)
    head = b"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4000000\r\n\r\n"
    total = 1048577
    s.sendall(head + b"a" * (total - len(head)))
    r = reader(s)
    first = r.until_quiet(1.0)
    try:
        s.sendall(b"b" * 1000 + b"GET /x.cgi HTTP/1.1\r\n\r\n")
    except OSError:
        pass
    later = r.until_quiet(1.0)
    print("413s=%d later=%d" % (first.count(b" 413 "), len(later)))


def csta_frame(invoke, xml):
    return b"\x00\x00" + (8 + len(xml)).to_bytes(2, "big") + invoke + xml


MONITOR_START = (b'<?xml version="1.0" encoding="UTF-8"?><MonitorStart '
                 b'xmlns="http://www.ecma-international.org/standards/ecma-323/csta/ed3">'
                 b"<monitorObject><deviceObject>40</deviceObject></monitorObject></MonitorStart>")


def csta(port):
    """A request without a session gets the error; a frame of length 0 ends
    the connection."""
    s = connect(port)
    s.sendall(csta_frame(b"0001", MONITOR_START))
    r = reader(s)
    answer = r.until_quiet(1.0)
    refused = b"invalidSessionID" in answer and answer[4:8] == b"0001"
    z = connect(port)
    z.sendall(b"\x00\x00\x00\x00" + b"0002" + b"<x/>")
    zr = reader(z)
    zr.until_quiet(BOUND)
    print("invalidSessionID=%d zero_closed=%d" % (int(refused), int(zr.closed)))


def websocket(port, origin):
    s = connect(port)
    head = ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" % port)
    if origin:
        head += "Origin: %s\r\n" % origin
    s.sendall((head + "\r\n").encode())
    a = reader(s).answer()
    if a is None:
        print("none")
        return
    accept = ""
    for line in a[1].split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-accept":
            accept = value.strip()
    print("%d %s" % (a[0], accept))


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "pipeline":
        pipeline(port, sys.argv[3:])
    elif mode == "too_long":
        too_long(port)
    elif mode == "csta":
        csta(port)
    elif mode == "websocket":
        websocket(port, sys.argv[3] if len(sys.argv) > 3 else "")
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
