#!/usr/bin/python3
"""Holds many connections open against one server and measures it.

Usage: web_socket_load.py MODE PORT COUNT ADDRESSES PIDS [options]
  MODE       ws (WebSocket upgrade with the session cookie) or http (one
             keep-alive GET, then the connection is left idle)
  PORT       the server's port on 127.0.0.1
  COUNT      connections to hold, spread over ADDRESSES source addresses
             127.0.0.2 onwards
  PIDS       comma-separated processes whose resident memory is the server's
  --tls      speak TLS (the certificate is not checked)
  --cookie C the web session for ws
  --path P   the path of the http request
  --ping S   seconds of pings over the held connections (ws): each one sends
             a ping with a time stamp every 5 seconds and the pongs' round
             trips are kept
Prints "name value" lines: held, failed, connect_seconds, rss_before_kb,
rss_held_kb, bytes_per_connection, pings, pongs, ping_p50_ms, ping_p99_ms,
server_pings (pings the server sent and were answered).
"""
import asyncio
import os
import random
import ssl
import struct
import sys
import time


def rss_kb(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def masked(opcode, payload):
    key = os.urandom(4)
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    else:
        head += bytes([0x80 | 126]) + struct.pack("!H", n)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


class held:
    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.rtts = []
        self.server_pings = 0


async def read_frames(connection, stats):
    reader = connection.reader
    try:
        while True:
            head = await reader.readexactly(2)
            opcode = head[0] & 0x0F
            n = head[1] & 0x7F
            if n == 126:
                n = struct.unpack("!H", await reader.readexactly(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", await reader.readexactly(8))[0]
            payload = await reader.readexactly(n) if n else b""
            if opcode == 9:
                connection.server_pings += 1
                connection.writer.write(masked(10, payload))
            elif opcode == 10 and len(payload) == 8:
                sent = struct.unpack("!d", payload)[0]
                connection.rtts.append(time.monotonic() - sent)
    except (asyncio.IncompleteReadError, ConnectionError, OSError):
        stats["lost"] += 1


async def open_one(mode, port, address, tls, cookie, path):
    context = None
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(address, 0), ssl=context,
                                                   limit=65536)
    if mode == "ws":
        writer.write(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Cookie: session=%s\r\n\r\n" % (port, cookie)).encode())
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise ConnectionError(head.split(b"\r\n")[0].decode(errors="replace"))
    else:
        writer.write(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n" % path).encode())
        head = await reader.readuntil(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
        if length:
            await reader.readexactly(length)
    return held(reader, writer)


async def main():
    mode, port, count, addresses, pids = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), \
        sys.argv[5].split(",")
    options = sys.argv[6:]
    tls = "--tls" in options
    cookie = options[options.index("--cookie") + 1] if "--cookie" in options else ""
    path = options[options.index("--path") + 1] if "--path" in options else "/"
    ping_seconds = float(options[options.index("--ping") + 1]) if "--ping" in options else 0

    before = rss_kb(pids)
    gate = asyncio.Semaphore(200)
    connections = []
    stats = {"failed": 0, "lost": 0}
    errors = {}

    async def one(i):
        async with gate:
            try:
                connections.append(await asyncio.wait_for(
                    open_one(mode, port, "127.0.0.%d" % (2 + i % addresses), tls, cookie, path), 60))
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                    ConnectionError, ssl.SSLError) as failure:
                stats["failed"] += 1
                errors[type(failure).__name__ + " " + str(failure)[:60]] = 1

    start = time.monotonic()
    await asyncio.gather(*(one(i) for i in range(count)))
    connect_seconds = time.monotonic() - start
    readers = [asyncio.create_task(read_frames(c, stats)) for c in connections] if mode == "ws" else []
    # Output queued during the opening (the first account state) is read
    # and the server's allocator has settled before memory is read.
    await asyncio.sleep(2)
    held_rss = rss_kb(pids)
    print("held", len(connections))
    print("failed", stats["failed"])
    for e in list(errors)[:3]:
        print("error", e)
    print("connect_seconds %.1f" % connect_seconds)
    print("rss_before_kb", before)
    print("rss_held_kb", held_rss)
    print("bytes_per_connection %.0f" % ((held_rss - before) * 1024 / max(1, len(connections))))
    sys.stdout.flush()

    if mode == "ws" and ping_seconds > 0:
        # Each connection pings every PING_INTERVAL seconds from a random
        # start, so that the pings are spread evenly over the window.
        interval = 5.0
        sent = [0]

        async def pinger(c):
            await asyncio.sleep(random.uniform(0, interval))
            end = time.monotonic() + ping_seconds - interval
            while True:
                c.writer.write(masked(9, struct.pack("!d", time.monotonic())))
                sent[0] += 1
                if time.monotonic() + interval > end:
                    return
                await asyncio.sleep(interval)
        await asyncio.gather(*(pinger(c) for c in connections))
        # The last pongs, waited for up to ten seconds.
        for _ in range(100):
            if sum(len(c.rtts) for c in connections) >= sent[0]:
                break
            await asyncio.sleep(0.1)
        rtts = sorted(r for c in connections for r in c.rtts)
        print("pings", sent[0])
        print("pongs", len(rtts))
        if rtts:
            print("ping_p50_ms %.2f" % (rtts[len(rtts) // 2] * 1000))
            print("ping_p99_ms %.2f" % (rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))] * 1000))
        print("server_pings", sum(c.server_pings for c in connections))
        print("lost", stats["lost"])
    for c in connections:
        c.writer.transport.abort()
    for task in readers:
        task.cancel()


asyncio.run(main())
