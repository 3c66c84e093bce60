#!/usr/bin/python3
"""A browser phone page that goes away in the middle of a call, as a
python3-websockets client of a started vantrel signed in as 40.

Usage: browser_leaving.py PORT SCENARIO GO_FILE
The page registers first; then
  calls-ringing   places a call to 41 once GO_FILE.1 exists, and leaves
                  once GO_FILE exists
  calls-answered  places a call to 41 once GO_FILE.1 exists, and leaves as
                  soon as 41's answer comes
  rung            lets the call offered to it ring, then leaves
  answers         answers the call offered to it, then leaves once GO_FILE
                  exists
Leaving is dropping the TCP connection without a closing handshake, the way
a tab that is closed or killed ends it. One verdict line per step, "name
value"; every wait is bounded and one that runs out prints "timeout".
"""
import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websocket_clients import WAIT, connect, log_in  # noqa: E402

# Session descriptions as a browser writes them, cut to what the server
# reads: ICE credentials, the DTLS fingerprint and role, PCMU.
FINGERPRINT = "a=fingerprint:sha-256 " + ":".join(["AB"] * 32) + "\r\n"
OFFER = ("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:page\r\n"
         "a=ice-pwd:pagepagepagepagepagepage\r\n" + FINGERPRINT +
         "a=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n")
ANSWER = OFFER.replace("a=setup:actpass", "a=setup:active")


async def next_with(ws, member):
    """The next JSON message that has the member (others skipped)."""
    while True:
        text = await asyncio.wait_for(ws.recv(), WAIT)
        try:
            message = json.loads(text)
        except ValueError:
            continue
        if isinstance(message, dict) and member in message:
            return message


async def read(ws):
    """Returns once the server has read everything sent before: websockets
    completes the waiter only on the pong of this ping."""
    await asyncio.wait_for(await ws.ping(b"read"), WAIT)


async def go(go_file):
    for _ in range(int(WAIT * 2 / 0.05)):
        if os.path.exists(go_file):
            return True
        await asyncio.sleep(0.05)
    return False


async def scenario(port, name, go_file, cookie):
    ws = await connect(port, cookie).__aenter__()
    # A browser phone registers first, as the page does when it opens.
    await ws.send(json.dumps({"action": "sip-register"}))
    await read(ws)
    print("registered", "yes")
    if name.startswith("calls"):
        # It calls once the test has seen the registration.
        if not await go(go_file + ".1"):
            print("go", "timeout")
        await ws.send(json.dumps({"action": "sdp-packet", "to": "41", "sdp": {"type": "offer", "sdp": OFFER}}))
        await read(ws)
        print("invited", "yes")
        if name == "calls-answered":
            answer = await next_with(ws, "sdp")
            print("answered", "v=0" in answer["sdp"])
        elif not await go(go_file):
            print("go", "timeout")
    else:
        offer = await next_with(ws, "invitesdp")
        print("offered", offer.get("from", ""))
        if name != "offered":
            await ws.send(json.dumps({"action": "sip-ringing"}))
        if name == "answers":
            await ws.send(json.dumps({"action": "sdp-200ok", "sdp": {"type": "answer", "sdp": ANSWER}}))
        await read(ws)
        print({"rung": "rung", "offered": "seized"}.get(name, "answering"), "yes")
        if name == "answers" and not await go(go_file):
            print("go", "timeout")
    ws.transport.abort()
    print("left", "yes")


def main():
    port, name, go_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    cookie = log_in(port, "40@pbx.example.test", "web40-pw")
    print("session40", len(cookie))
    try:
        asyncio.run(scenario(port, name, go_file, cookie))
    except asyncio.TimeoutError:
        print("timeout")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
