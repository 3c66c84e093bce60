#!/usr/bin/env python3
"""Socket clients of the web ports for the load tests: many kept
connections from several loopback addresses, bursts from one address, and a
connection beyond the limit. Every wait is bounded; the result is one line of
key=value pairs on standard output."""
import selectors
import socket
import sys
import time

REQUEST = b"GET /echo HTTP/1.1\r\nHost: pbx\r\n\r\n"
BOUND = 30.0


def connect_from(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, 0))
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


def ask_all(sockets):
    """Sends one request on each and reads until each is answered or closed.
    Returns (answered, closed) socket lists."""
    sel = selectors.DefaultSelector()
    state = {}
    for s in sockets:
        sel.register(s, selectors.EVENT_WRITE)
        state[s] = b""
    answered, closed = [], []
    deadline = time.monotonic() + BOUND
    pending = len(sockets)
    while pending and time.monotonic() < deadline:
        for key, events in sel.select(timeout=0.5):
            s = key.fileobj
            if events & selectors.EVENT_WRITE:
                try:
                    s.send(REQUEST)
                    sel.modify(s, selectors.EVENT_READ)
                except OSError:
                    sel.unregister(s)
                    closed.append(s)
                    pending -= 1
                continue
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                closed.append(s)
                pending -= 1
                continue
            state[s] += data
            if b"\r\n\r\n" in state[s] and state[s].startswith(b"HTTP/1.1 200 OK") and b"echo" in state[s]:
                sel.unregister(s)
                answered.append(s)
                pending -= 1
    sel.close()
    return answered, closed


def spread(port, count, sources):
    started = time.monotonic()
    sockets = [connect_from(port, "127.0.0.%d" % (2 + i % sources)) for i in range(count)]
    answered, closed = ask_all(sockets)
    elapsed = time.monotonic() - started
    # Kept connections: each answers a second request too.
    again, _ = ask_all(answered)
    print("answered=%d closed=%d again=%d seconds=%.2f" % (len(answered), len(closed), len(again), elapsed))
    for s in sockets:
        s.close()


def burst(port, count, source):
    sockets = [connect_from(port, source) for _ in range(count)]
    answered, closed = ask_all(sockets)
    print("answered=%d closed=%d" % (len(answered), len(closed)))
    for s in sockets:
        s.close()


def limit(port, count):
    held = [connect_from(port, "127.0.0.1") for _ in range(count)]
    answered, closed = ask_all(held)
    beyond = connect_from(port, "127.0.0.1")
    # The one beyond the limit: closed without an answer, before it asks.
    sel = selectors.DefaultSelector()
    sel.register(beyond, selectors.EVENT_READ)
    ended = False
    deadline = time.monotonic() + BOUND
    while not ended and time.monotonic() < deadline:
        for _key, _events in sel.select(timeout=0.5):
            try:
                ended = beyond.recv(4096) == b""
            except OSError:
                ended = True
    print("answered=%d closed=%d beyond_closed=%d" % (len(answered), len(closed), int(ended)))
    for s in held + [beyond]:
        s.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "spread":
        spread(port, int(sys.argv[3]), int(sys.argv[4]))
    elif mode == "burst":
        burst(port, int(sys.argv[3]), sys.argv[4])
    elif mode == "limit":
        limit(port, int(sys.argv[3]))


if __name__ == "__main__":
    main()
