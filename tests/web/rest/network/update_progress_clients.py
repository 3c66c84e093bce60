#!/usr/bin/python3
"""The progress of a software update as the browsers see it: an
administrator's and a user's WebSocket connection are open while the super
administrator starts the update over REST; the update is polled until it
has finished.

Usage: update_progress_clients.py PORT ADMIN ADMIN_PASSWORD USER USER_PASSWORD URL
Prints "name value" verdict lines; every wait is bounded.
"""
import asyncio
import base64
import http.client
import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "wiring"))

from websocket_clients import HOST, WAIT, connect, log_in  # noqa: E402


def rest(port, method, path, credentials, body=None):
    conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
    token = base64.b64encode(("%s:%s" % credentials).encode()).decode()
    headers = {"Authorization": "Basic " + token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    text = response.read().decode()
    conn.close()
    return response.status, text


async def reports(ws, until):
    """The swupdate reports received before the deadline or a finished one."""
    seen = []
    while time.monotonic() < until:
        try:
            text = await asyncio.wait_for(ws.recv(), max(0.1, until - time.monotonic()))
        except asyncio.TimeoutError:
            break
        message = json.loads(text)
        if message.get("response") != "swupdate":
            continue
        progress = json.loads(message["data"])
        seen.append(progress)
        if progress.get("finished"):
            break
    return seen


async def main():
    port = int(sys.argv[1])
    admin = (sys.argv[2], sys.argv[3])
    user = (sys.argv[4], sys.argv[5])
    url = sys.argv[6]
    admin_cookie = log_in(port, *admin)
    user_cookie = log_in(port, *user)
    print("sessions", bool(admin_cookie), bool(user_cookie))
    async with connect(port, admin_cookie) as admin_ws, connect(port, user_cookie) as user_ws:
        status, text = rest(port, "POST", "/rest/system/swupdate", admin, json.dumps({"url": url}))
        print("started", status, text)
        deadline = time.monotonic() + 30
        finished = None
        while time.monotonic() < deadline:
            status, text = rest(port, "GET", "/rest/system/swupdate", admin)
            progress = json.loads(text)
            if progress["finished"]:
                finished = progress
                break
            await asyncio.sleep(0.1)
        print("polled", json.dumps(finished, sort_keys=True) if finished else "timeout")
        admin_seen = await reports(admin_ws, time.monotonic() + WAIT)
        print("admin_reports", len(admin_seen))
        print("admin_last", json.dumps(admin_seen[-1], sort_keys=True) if admin_seen else "none")
        # The user's connection is still open and would have had every
        # report by now: a second's grace for a late one.
        user_seen = await reports(user_ws, time.monotonic() + 1)
        print("user_reports", len(user_seen))


if __name__ == "__main__":
    asyncio.run(main())
