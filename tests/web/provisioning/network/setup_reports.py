#!/usr/bin/python3
"""Two browser pages of a started vantrel listening for set-up reports.

Usage: setup_reports.py PORT ADMIN PASSWORD USER PASSWORD
Logs both in, opens a WebSocket for each, prints "<who> open", then for each
the first text that carries a "response" member ("<who> <text>"), or
"<who> none" when none came within 8 seconds.
"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "wiring"))
from websocket_clients import connect, log_in  # noqa: E402


async def listen(port, cookie, who):
    async with connect(port, cookie) as ws:
        print(who, "open", flush=True)
        try:
            while True:
                text = await asyncio.wait_for(ws.recv(), 8)
                if '"response"' in text:
                    print(who, text, flush=True)
                    return
        except asyncio.TimeoutError:
            print(who, "none", flush=True)


async def main():
    port = int(sys.argv[1])
    admin = log_in(port, sys.argv[2], sys.argv[3])
    user = log_in(port, sys.argv[4], sys.argv[5])
    print("sessions", bool(admin), bool(user), flush=True)
    await asyncio.gather(listen(port, admin, "admin"), listen(port, user, "user"))


asyncio.run(main())
