#!/usr/bin/python3
"""Two browser pages of a started vantrel listening for set-up reports.

Usage: setup_reports.py PORT ADMIN PASSWORD USER PASSWORD
Logs both in, opens a WebSocket for each, prints "<who> open", then for each
the first text that carries a "response" member ("<who> <text>"), or
"<who> none" when none came: the administrator's page waits up to 90
seconds, however long a busy machine takes, the user's page until the
administrator's has its text or gave up, and 2 seconds more for any text
sent to both at once.
"""
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "wiring"))
from websocket_clients import connect, log_in  # noqa: E402


async def first_response(ws):
    while True:
        text = await ws.recv()
        if '"response"' in text:
            return text


async def listen(port, cookie, who, until):
    """Prints the first text with a response, or none once until() ends."""
    async with connect(port, cookie) as ws:
        print(who, "open", flush=True)
        reading = asyncio.ensure_future(first_response(ws))
        bound = asyncio.ensure_future(until())
        await asyncio.wait([reading, bound], return_when=asyncio.FIRST_COMPLETED)
        bound.cancel()
        if reading.done():
            print(who, reading.result(), flush=True)
        else:
            reading.cancel()
            print(who, "none", flush=True)


async def main():
    port = int(sys.argv[1])
    admin = log_in(port, sys.argv[2], sys.argv[3])
    user = log_in(port, sys.argv[4], sys.argv[5])
    print("sessions", bool(admin), bool(user), flush=True)
    admin_done = asyncio.Event()

    async def admin_bound():
        await asyncio.sleep(90)

    async def after_admin():
        await admin_done.wait()
        await asyncio.sleep(2)

    async def admin_listens():
        try:
            await listen(port, admin, "admin", admin_bound)
        finally:
            admin_done.set()

    await asyncio.gather(admin_listens(), listen(port, user, "user", after_admin))


asyncio.run(main())
