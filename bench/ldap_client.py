#!/usr/bin/env python3
"""LDAP search load for bench/ldap.sh: CLIENTS processes, each with one
persistent connection, bind once and then run subtree searches for SECONDS,
each for (sn=<prefix>*) with a random prefix that matches ten entries.

Usage: ldap_client.py HOST PORT BIND_DN PASSWORD BASE CLIENTS SECONDS
Prints one line: searches, searches per second, median / p99 / max latency
in ms, and how many searches came back with other than ten entries.
"""
import multiprocessing
import random
import socket
import sys
import time


def element(tag: int, content: bytes) -> bytes:
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + content


def integer(value: int) -> bytes:
    return element(0x02, value.to_bytes(4, "big"))


def message(message_id: int, operation: bytes) -> bytes:
    return element(0x30, integer(message_id) + operation)


def bind(message_id: int, dn: str, password: str) -> bytes:
    return message(message_id, element(0x60, element(0x02, b"\x03") + element(0x04, dn.encode())
                                       + element(0x80, password.encode())))


def search(message_id: int, base: str, prefix: str) -> bytes:
    substrings = element(0xA4, element(0x04, b"sn") + element(0x30, element(0x80, prefix.encode())))
    attributes = element(0x30, element(0x04, b"cn") + element(0x04, b"telephoneNumber"))
    return message(message_id, element(0x63, element(0x04, base.encode()) + element(0x0A, b"\x02")
                                       + element(0x0A, b"\x00") + element(0x02, b"\x00") + element(0x02, b"\x00")
                                       + element(0x01, b"\x00") + substrings + attributes))


class reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def fill(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("connection closed")
            self.buffer += data

    def next_message(self):
        """The protocol operation's tag and the result code (for a result)."""
        self.fill(2)
        first = self.buffer[1]
        if first < 0x80:
            header, length = 2, first
        else:
            count = first & 0x7F
            self.fill(2 + count)
            header, length = 2 + count, int.from_bytes(self.buffer[2:2 + count], "big")
        self.fill(header + length)
        body = self.buffer[header:header + length]
        self.buffer = self.buffer[header + length:]
        # messageID, then the operation.
        at = 2 + body[1]
        return body[at], body


def result_code(body: bytes) -> int:
    at = 2 + body[1]
    op_first = body[at + 1]
    at += 2 + (0 if op_first < 0x80 else op_first & 0x7F)
    return body[at + 2]


def client(args):
    host, port, dn, password, base, seconds, seed = args
    rng = random.Random(seed)
    sock = socket.create_connection((host, port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    r = reader(sock)
    sock.sendall(bind(1, dn, password))
    tag, body = r.next_message()
    if tag != 0x61 or result_code(body) != 0:
        raise SystemExit("bind refused")
    latencies, wrong = [], 0
    end = time.monotonic() + seconds
    message_id = 2
    while time.monotonic() < end:
        prefix = "s%04d" % rng.randrange(1000)
        started = time.monotonic()
        sock.sendall(search(message_id, base, prefix))
        entries = 0
        while True:
            tag, body = r.next_message()
            if tag == 0x64:
                entries += 1
            elif tag == 0x65:
                break
        latencies.append(time.monotonic() - started)
        if entries != 10:
            wrong += 1
        message_id += 1
    sock.close()
    return latencies, wrong


def main():
    host, port, dn, password, base, clients, seconds = sys.argv[1:8]
    jobs = [(host, int(port), dn, password, base, float(seconds), i) for i in range(int(clients))]
    with multiprocessing.Pool(len(jobs)) as pool:
        results = pool.map(client, jobs)
    latencies = sorted(l for lat, _ in results for l in lat)
    wrong = sum(w for _, w in results)
    n = len(latencies)
    print("searches=%d per_second=%.0f median_ms=%.2f p99_ms=%.2f max_ms=%.2f wrong_counts=%d" % (
        n, n / float(seconds), 1000 * latencies[n // 2], 1000 * latencies[min(n - 1, n * 99 // 100)],
        1000 * latencies[-1], wrong))


if __name__ == "__main__":
    main()
