#!/usr/bin/python3
"""WebSocket clients of a started vantrel, built on python3-websockets.

Usage: websocket_clients.py PORT SCENARIO [ARGUMENTS]
Each scenario logs in over HTTP where it needs a session (the visitor's
cookie from welcome.htm, then the login form), opens its WebSocket
connections with that cookie and prints one verdict line per check,
"name value". Every wait is bounded; a wait that runs out prints "timeout".
"""
import asyncio
import http.client
import json
import os
import re
import socket
import sys
import urllib.parse

import websockets

HOST = "127.0.0.1"
WAIT = 10


def session_of(response):
    for name, value in response.getheaders():
        if name.lower() == "set-cookie" and value.startswith("session="):
            return value[8:].split(";")[0]
    return ""


def log_in(port, account, password):
    conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
    conn.request("GET", "/welcome.htm")
    response = conn.getresponse()
    response.read()
    visitor = session_of(response)
    body = urllib.parse.urlencode({"login_account": account, "login_password": password})
    conn.request("POST", "/login.htm", body=body,
                 headers={"Cookie": "session=" + visitor, "Content-Type": "application/x-www-form-urlencoded"})
    response = conn.getresponse()
    response.read()
    conn.close()
    return session_of(response)


class connect:
    """An open WebSocket, ended by dropping the TCP connection, the way a
    browser tab that is killed ends it."""

    def __init__(self, port, cookie, origin=None):
        headers = {"Cookie": "session=" + cookie} if cookie else {}
        self.opening = websockets.connect("ws://%s:%d/" % (HOST, port), extra_headers=headers,
                                          origin=origin or "http://%s:%d" % (HOST, port), open_timeout=WAIT,
                                          ping_interval=None, max_size=None)

    async def __aenter__(self):
        self.ws = await self.opening
        return self.ws

    async def __aexit__(self, *failure):
        self.ws.transport.abort()


async def next_message(ws, wanted):
    """The next text message whose "action" is wanted (others skipped)."""
    while True:
        text = await asyncio.wait_for(ws.recv(), WAIT)
        try:
            message = json.loads(text)
        except ValueError:
            continue
        if message.get("action") == wanted:
            return message


async def calls_and_pong(port, cookie):
    async with connect(port, cookie) as ws:
        await ws.send(json.dumps({"action": "get-calls"}))
        state = await next_message(ws, "call-state")
        print("call-state", "calls" in state and isinstance(state["calls"], list))
        # websockets completes the waiter only on a pong carrying this payload.
        waiter = await ws.ping(b"payload-17")
        await asyncio.wait_for(waiter, WAIT)
        print("pong", "payload-17")


async def chat(port, cookie40, cookie41):
    async with connect(port, cookie40) as tab1, connect(port, cookie40) as tab2, connect(port, cookie41) as sender:
        await sender.send(json.dumps({"action": "chat", "src": "99", "dest": "40", "message": "hello 40"}))
        for name, tab in (("tab1", tab1), ("tab2", tab2)):
            message = await next_message(tab, "chat")
            print(name, message["dest"], message["message"])


async def presence(port, cookie40, cookie41):
    """40's first tab shows 40 online on 41's page (40 lets anyone watch it;
    41 would not let 40), a second tab changes nothing (its chat, sent after
    it, comes first), and closing both shows 40 offline."""
    async with connect(port, cookie41) as watcher:
        tab1 = await connect(port, cookie40).__aenter__()
        tab2 = await connect(port, cookie40).__aenter__()
        await tab2.send(json.dumps({"action": "chat", "dest": "41", "message": "both open"}))
        online = 0
        while True:
            message = json.loads(await asyncio.wait_for(watcher.recv(), WAIT))
            if message.get("action") == "user-state" and message.get("account") == "40":
                online += message.get("chatstatus") == "online"
            if message.get("action") == "chat":
                break
        print("online_pushes", online)
        tab1.transport.abort()
        tab2.transport.abort()
        message = await next_message(watcher, "user-state")
        print("after_close", message.get("account"), message.get("chatstatus"))


def raw_upgrade(port, cookie):
    sock = socket.create_connection((HOST, port), timeout=WAIT)
    head = ("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Cookie: session=%s\r\n\r\n" % (HOST, port, cookie))
    sock.sendall(head.encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = sock.recv(4096)
        if not chunk:
            break
        reply += chunk
    return sock, reply


def huge_frame(port, cookie):
    sock, reply = raw_upgrade(port, cookie)
    print("upgraded", reply.split(b"\r\n")[0].decode())
    # A masked text frame announcing 2 GiB, and the first bytes of it.
    sock.sendall(bytes([0x81, 0xFF, 0, 0, 0, 0, 0x80, 0, 0, 0, 1, 2, 3, 4]) + b"x" * 1000)
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                print("closed", "yes")
                return
    except socket.timeout:
        print("closed", "timeout")
    except ConnectionResetError:
        print("closed", "yes")


# An offer as a browser writes it, cut to what the server reads.
PAGE_OFFER = ("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
              "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:page\r\n"
              "a=ice-pwd:pagepagepagepagepagepage\r\na=fingerprint:sha-256 " + ":".join(["AB"] * 32) + "\r\n"
              "a=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n")


def page_answers(port):
    """The status of a plain page request, or "refused" when the server
    ends the connection without an answer."""
    try:
        conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
        conn.request("GET", "/welcome.htm")
        status = conn.getresponse().status
        conn.close()
        return str(status)
    except (ConnectionError, http.client.HTTPException, socket.timeout):
        return "refused"


async def page_calls(port, domain, trunk, line, caller, tries):
    """A public call page (no session) calls the trunk with the line code
    given, as often as given, in the caller's name and the try's number;
    each try is followed by a ping, whose pong says the server has read
    the try."""
    print("before", page_answers(port))
    async with connect(port, None) as ws:
        for attempt in range(tries):
            await ws.send(json.dumps({"action": "web-sdp-packet", "domain": domain, "trunk": trunk, "line": line,
                                      "from": "%s %d" % (caller, attempt), "sdp": {"type": "offer", "sdp": PAGE_OFFER}}))
            await asyncio.wait_for(await ws.ping(b"read"), WAIT)
    print("after", page_answers(port))


def click_call(port, cookie):
    """remote_call.htm posted with 40's session cookie to call 41, first
    without the session's token (as a page of another site would post it),
    then with the token that 40's call page carries."""
    conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
    conn.request("GET", "/usr_callbutton.htm", headers={"Cookie": "session=" + cookie})
    page = conn.getresponse().read().decode("utf-8", "replace")
    found = re.search(r'name="token" value="([^"]*)"', page)
    token = found.group(1) if found else ""
    print("token", len(token))
    for name, fields in (("without_token", {"dest": "41"}), ("with_token", {"token": token, "dest": "41"})):
        conn.request("POST", "/remote_call.htm", body=urllib.parse.urlencode(fields),
                     headers={"Cookie": "session=" + cookie, "Content-Type": "application/x-www-form-urlencoded"})
        response = conn.getresponse()
        response.read()
        print(name, response.status)
        # A refusal may end the connection.
        conn.close()
        conn = http.client.HTTPConnection(HOST, port, timeout=WAIT)
    conn.close()


async def foreign_origin(port, cookie):
    try:
        async with connect(port, cookie, origin="https://evil.example"):
            print("foreign", "accepted")
    except websockets.exceptions.InvalidStatusCode as refused:
        print("foreign", refused.status_code)


def call_ids(state):
    return [str(call.get("id")) for call in state.get("calls", [])]


async def file_appears(path, bound):
    """Waits until the file exists, checking every tenth of a second."""
    loop = asyncio.get_running_loop()
    end = loop.time() + bound
    while not os.path.exists(path):
        if loop.time() > end:
            raise asyncio.TimeoutError()
        await asyncio.sleep(0.1)


async def hidden_calls(port, system_cookie, super_cookie, call_wait, go_file):
    """A system administrator's and the super administrator's tabs ask for
    the calls before the call of a domain hidden from the first starts, so
    that both hear of its changes. The call shows on the super
    administrator's tab alone; the system administrator's clear-call leaves
    it up, the super administrator's ends it once go_file exists."""
    async with connect(port, system_cookie) as system, connect(port, super_cookie) as root:
        for name, ws in (("system", system), ("super", root)):
            await ws.send(json.dumps({"action": "get-calls"}))
            print(name + "_before", len(call_ids(await next_message(ws, "call-state"))))
        print("ready", flush=True)
        while True:
            text = await asyncio.wait_for(root.recv(), call_wait)
            state = json.loads(text)
            if state.get("action") == "call-state" and call_ids(state):
                break
        call = call_ids(state)[0]
        print("super_pushed", len(call_ids(state)))
        # Every push the system administrator's tab got came before the
        # answer to this request; the first call-state without the call is
        # that answer, or a push that already tells the call's end.
        await system.send(json.dumps({"action": "get-calls"}))
        leaked = 0
        while True:
            state = await next_message(system, "call-state")
            if call not in call_ids(state):
                break
            leaked += 1
        print("system_leaks", leaked)
        await system.send(json.dumps({"action": "clear-call", "id": call}))
        await system.send(json.dumps({"action": "get-calls"}))
        print("system_listed", len(call_ids(await next_message(system, "call-state"))))
        await root.send(json.dumps({"action": "get-calls"}))
        while True:
            state = await next_message(root, "call-state")
            # Pushes may come first; the answer lists the call while it is up.
            if call in call_ids(state):
                break
        print("kept", "yes", flush=True)
        # The test looks at the pages while the call is up, then lets the
        # super administrator end it.
        await file_appears(go_file, call_wait)
        await root.send(json.dumps({"action": "clear-call", "id": call}))
        while True:
            state = await asyncio.wait_for(next_message(root, "call-state"), call_wait)
            if call not in call_ids(state):
                break
        print("cleared", "yes")


def main():
    port = int(sys.argv[1])
    scenario = sys.argv[2]
    if scenario == "hidden_calls":
        asyncio.run(hidden_calls(port, sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]))
        return
    if scenario == "page_calls":
        domain, trunk, line, caller, tries = sys.argv[3:8]
        asyncio.run(page_calls(port, domain, trunk, line, caller, int(tries)))
        return
    cookie40 = log_in(port, "40@pbx.example.test", "web40-pw")
    print("session40", len(cookie40))
    if scenario == "calls":
        asyncio.run(calls_and_pong(port, cookie40))
    elif scenario == "chat":
        cookie41 = log_in(port, "41@pbx.example.test", "web41-pw")
        asyncio.run(chat(port, cookie40, cookie41))
    elif scenario == "presence":
        cookie41 = log_in(port, "41@pbx.example.test", "web41-pw")
        asyncio.run(presence(port, cookie40, cookie41))
    elif scenario == "huge":
        huge_frame(port, cookie40)
    elif scenario == "click_call":
        click_call(port, cookie40)
    elif scenario == "origin":
        asyncio.run(foreign_origin(port, cookie40))


if __name__ == "__main__":
    try:
        main()
    except asyncio.TimeoutError:
        print("timeout")
