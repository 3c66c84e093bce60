#!/usr/bin/env python3
"""A hotel management system's end of the framed link, for the tests.

Listens on 127.0.0.1:PORT and takes one connection at a time. Every frame
received is printed as "frame <message> lrc=ok" (or lrc=bad). Lines appended
to the COMMANDS file are carried out in order:
  send <message>     the message framed with its right LRC
  sendbad <message>  the same with a wrong LRC
It prints "ready" once listening, "connected" and "disconnected" as the
exchange comes and goes.
"""
import os
import select
import socket
import sys

STX, ETX = 0x02, 0x03


def lrc(message: bytes) -> int:
    value = ETX
    for byte in message:
        value ^= byte
    return value


def frame(message: bytes, right: bool = True) -> bytes:
    check = lrc(message) if right else lrc(message) ^ 0x55
    return bytes([STX]) + message + bytes([ETX, check])


def say(text: str) -> None:
    print(text, flush=True)


def take_frames(buffer: bytearray) -> None:
    while True:
        start = buffer.find(bytes([STX]))
        if start < 0:
            buffer.clear()
            return
        end = buffer.find(bytes([ETX]), start)
        if end < 0 or end + 1 >= len(buffer):
            del buffer[:start]
            return
        message = bytes(buffer[start + 1:end])
        ok = buffer[end + 1] == lrc(message)
        say("frame %s lrc=%s" % (message.decode("latin-1"), "ok" if ok else "bad"))
        del buffer[:end + 2]


def main() -> None:
    port, commands = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    say("ready")
    done = 0
    while True:
        connection, _ = listener.accept()
        say("connected")
        buffer = bytearray()
        while True:
            readable, _, _ = select.select([connection], [], [], 0.05)
            if readable:
                data = connection.recv(65536)
                if not data:
                    say("disconnected")
                    connection.close()
                    break
                buffer += data
                take_frames(buffer)
            if os.path.exists(commands):
                with open(commands, "rb") as f:
                    lines = f.read().split(b"\n")
                for line in lines[done:-1]:
                    verb, _, message = line.partition(b" ")
                    connection.sendall(frame(message, verb == b"send"))
                done = max(done, len(lines) - 1)


if __name__ == "__main__":
    main()
