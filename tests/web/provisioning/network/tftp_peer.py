#!/usr/bin/env python3
"""A TFTP peer that misbehaves on purpose, for what tftp-hpa and atftp never do.

Usage: tftp_peer.py HOST PORT CASE [NAME]
Cases (each prints one result line per finding, "key=value"):
  silent NAME      read NAME and never acknowledge: counts the DATA packets
                   of block 1 until none came for 3 seconds.
  duplicate NAME   write NAME as block 1 (512 bytes "a"), block 1 again, then
                   block 2 ("tail"); prints the ACK numbers received.
  foreign NAME     read NAME; a second socket sends ACK 1 to the transfer
                   port; prints what it got back, then finishes the read.
"""
import socket
import struct
import sys
import time


def rrq(name):
    return b"\0\1" + name.encode() + b"\0octet\0"


def wrq(name):
    return b"\0\2" + name.encode() + b"\0octet\0"


def recv(sock, bound):
    sock.settimeout(bound)
    try:
        return sock.recvfrom(2048)
    except socket.timeout:
        return None, None


def silent(host, port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(rrq(name), (host, port))
    count = 0
    first = None
    last = None
    while True:
        data, source = recv(s, 3.0)
        if data is None:
            break
        if data[:4] == b"\0\3\0\1":
            count += 1
            now = time.monotonic()
            first = first or now
            last = now
    print("sendings=%d" % count)
    if first is not None:
        print("spread=%.1f" % (last - first))


def duplicate(host, port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(wrq(name), (host, port))
    data, server = recv(s, 5.0)
    if data is None:
        print("error=no answer to the write request")
        return
    acks = []
    print("first=%d" % struct.unpack("!H", data[2:4])[0])
    for block, payload in ((1, b"a" * 512), (1, b"a" * 512), (2, b"tail")):
        s.sendto(b"\0\3" + struct.pack("!H", block) + payload, server)
        data, _ = recv(s, 5.0)
        if data is None or data[:2] != b"\0\4":
            acks.append("none")
        else:
            acks.append(str(struct.unpack("!H", data[2:4])[0]))
    print("acks=" + ",".join(acks))


def foreign(host, port, name):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(rrq(name), (host, port))
    data, server = recv(s, 5.0)
    if data is None:
        print("error=no answer to the read request")
        return
    intruder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    intruder.sendto(b"\0\4\0\1", server)
    answer, _ = recv(intruder, 5.0)
    if answer is None:
        print("intruder=none")
    else:
        code = struct.unpack("!H", answer[2:4])[0]
        print("intruder=%d,%d,%s" % (answer[1], code, answer[4:].rstrip(b"\0").decode()))
    # The rightful peer still gets the whole file.
    received = data[4:]
    block = 1
    while len(data) - 4 == 512:
        s.sendto(b"\0\4" + struct.pack("!H", block), server)
        data, _ = recv(s, 5.0)
        if data is None:
            print("error=transfer stopped")
            return
        block += 1
        received += data[4:]
    s.sendto(b"\0\4" + struct.pack("!H", block), server)
    print("received=%d" % len(received))


def main():
    host, port, case = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    name = sys.argv[4] if len(sys.argv) > 4 else ""
    {"silent": silent, "duplicate": duplicate, "foreign": foreign}[case](host, port, name)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
