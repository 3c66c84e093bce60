#!/usr/bin/python3
"""A vantrel built with ThreadSanitizer, started in a namespace of the
test's own, carries calls that cross both halves and all their threads:
registrations, a call with audio both ways, a blind transfer, a call that an
administrator's web page ends over its WebSocket and one that a CSTA client
ends with ClearConnection. The run fails on any report of the sanitizer in
the server's output (it goes on after a report, so that the log holds every
one), on a stage whose calls did not take place as a phone expects, and on
a server that stopped answering.

Without a ThreadSanitizer build (--vantrel empty or missing) the test skips
(77), and fails in CI.
"""
import argparse
import base64
import json
import os
import random
import re
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
sys.path.insert(0, os.path.join(HERE, "..", "web", "soap", "csta", "network"))
sys.path.insert(0, HERE)
import csta_client  # noqa: E402
import started_server  # noqa: E402
from sip_phone import phone  # noqa: E402
from sip_text import header  # noqa: E402

DOMAIN = "pbx.example.test"
ROOT_PASS = "root-Pw-5521"
PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw", "42": "secret42-Yv"}
WEB_PASSWORD_40 = "web40-pw"
REPORT_MARKS = ("WARNING: ThreadSanitizer", "ThreadSanitizer:DEADLYSIGNAL", "ERROR: ThreadSanitizer",
                "FATAL: ThreadSanitizer")
# The server under the sanitizer runs several times slower than a Release
# build: the bounds of its answers are that much wider.
WAIT = 20
ROUNDS = 3


class stage_failed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise stage_failed(what)


def media_of(body):
    """The audio address of an SDP body, or None."""
    address = re.search(r"^c=IN IP4 (\S+)", body, re.M)
    port = re.search(r"^m=audio (\d+)", body, re.M)
    if not address or not port:
        return None
    return address.group(1), int(port.group(1))


class audio:
    """A phone's media socket (the port its SDP offers, its SIP port + 1000):
    sends PCMU packets to the far end at the pace of a phone and counts what
    reaches it."""

    def __init__(self, owner):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((owner.address, owner.port + 1000))
        self.sock.settimeout(0.05)
        self.received = 0
        self.ssrc = random.getrandbits(32)

    def talk(self, far, packets):
        """Sends the packets 20 ms apart, reading what comes meanwhile."""
        for sequence in range(packets):
            self.sock.sendto(struct.pack("!BBHII", 0x80, 0, sequence, sequence * 160, self.ssrc) + b"\xff" * 160,
                             far)
            deadline = time.monotonic() + 0.02
            while time.monotonic() < deadline:
                try:
                    self.sock.recv(2048)
                    self.received += 1
                except OSError:
                    pass

    def close(self):
        self.sock.close()


def both_talk(first, first_far, second, second_far, packets=50):
    other = threading.Thread(target=second.talk, args=(second_far, packets), daemon=True)
    other.start()
    first.talk(first_far, packets)
    other.join(packets * 0.1 + 5)


def answered_call(caller, callee, to_user):
    """The caller's call to the callee answered: (the caller's dialog, the
    callee's Call-ID)."""
    before = len(callee.received("INVITE"))
    status, d = caller.call(to_user, timeout=WAIT)
    expect(status == 200 and d is not None, "%s's call to %s was answered %d" % (caller.user, to_user, status))
    expect(callee.wait_for(lambda: len(callee.received("INVITE")) > before, WAIT),
           "%s's phone did not ring" % callee.user)
    return d, header(callee.received("INVITE")[before][2], "call-id")


def ended_for(p, call_id):
    return p.wait_request("BYE", WAIT, call_id) is not None


# ---- the stages

def registrations(phones):
    # Each phone registers three times from its one contact: every REGISTER
    # goes from the SIP half to the control half and back, and each later
    # one takes the place of the binding before.
    for p in phones:
        for _ in range(3):
            status, _ = p.register(expires=600)
            expect(status == 200, "the REGISTER of %s was answered %d" % (p.user, status))
    return "%d registrations" % (3 * len(phones))


def call_with_audio(p40, p41, _):
    d, callee_call = answered_call(p40, p41, "41")
    offer = p41.received("INVITE")[-1][3]
    caller_far, callee_far = media_of(p40.answer_bodies.get(d.call_id, "")), media_of(offer)
    expect(caller_far and callee_far, "a side of the call was given no media address")
    caller_audio, callee_audio = audio(p40), audio(p41)
    try:
        both_talk(caller_audio, caller_far, callee_audio, callee_far)
    finally:
        caller_audio.close()
        callee_audio.close()
    expect(caller_audio.received > 0 and callee_audio.received > 0,
           "the audio did not pass both ways (%d and %d packets)" % (caller_audio.received, callee_audio.received))
    expect(p40.in_dialog(d, "BYE", timeout=WAIT) == 200, "40's hang-up was not answered 200")
    expect(ended_for(p41, callee_call), "41 got no BYE after 40 hung up")
    return "%d and %d packets relayed" % (caller_audio.received, callee_audio.received)


def blind_transfer(p40, p41, p42):
    d, _ = answered_call(p40, p41, "41")
    consulted = p41.dialogs[header(p41.received("INVITE")[-1][2], "call-id")]
    rung_before = len(p42.received("INVITE"))
    status = p41.in_dialog(consulted, "REFER", ["Refer-To: <sip:42@%s>" % DOMAIN,
                                               "Referred-By: <sip:41@%s>" % DOMAIN], timeout=WAIT)
    expect(status == 202, "the REFER was answered %d" % status)
    expect(ended_for(p41, consulted.call_id), "the transferring phone got no BYE")
    expect(p42.wait_for(lambda: len(p42.received("INVITE")) > rung_before, WAIT), "42 did not ring")
    target_call = header(p42.received("INVITE")[rung_before][2], "call-id")
    expect(p40.in_dialog(d, "BYE", timeout=WAIT) == 200, "40's hang-up after the transfer was not answered 200")
    expect(ended_for(p42, target_call), "42 got no BYE after 40 hung up")
    return "41 sent 40 on to 42"


class websocket:
    """A browser's WebSocket to the web port: text frames, masked as a
    client sends them."""

    def __init__(self, cookie):
        self.sock = socket.create_connection(("127.0.0.1", 80), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n"
                           "Cookie: %s\r\n\r\n" % (key, cookie)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.fill()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        expect(head.startswith(b"HTTP/1.1 101"), "the WebSocket upgrade was answered %r" % head[:40])

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise stage_failed("the server closed the WebSocket")
        self.buffer += data

    def take(self, count):
        while len(self.buffer) < count:
            self.fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        length = len(payload)
        head = bytes([0x81]) + (bytes([0x80 | length]) if length < 126 else bytes([0xFE]) + struct.pack("!H", length))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def next_text(self):
        text = b""
        while True:
            first, second = self.take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.take(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.take(8))[0]
            payload = self.take(length)
            if first & 0x0F in (0, 1):
                text += payload
                if first & 0x80:
                    return text.decode("utf-8", "replace")

    def next_message(self, action):
        while True:
            try:
                message = json.loads(self.next_text())
            except ValueError:
                continue
            if message.get("action") == action:
                return message

    def close(self):
        self.sock.close()


def call_ids(state):
    return [str(call.get("id")) for call in state.get("calls", [])]


def ended_from_the_page(p40, p41, server):
    cookie, _ = server.log_in("root", ROOT_PASS)
    expect(cookie, "the administrator's sign-in gave no session")
    page = websocket(cookie)
    try:
        d, callee_call = answered_call(p40, p41, "41")
        listed = []
        deadline = time.monotonic() + WAIT
        while not listed and time.monotonic() < deadline:
            page.send({"action": "get-calls"})
            listed = call_ids(page.next_message("call-state"))
        expect(len(listed) == 1, "the page lists the calls %r" % listed)
        page.send({"action": "clear-call", "id": listed[0]})
        expect(ended_for(p40, d.call_id) and ended_for(p41, callee_call),
               "the call the page ended left a phone without its BYE")
    finally:
        page.close()
    return "call %s ended by the administrator" % listed[0]


def ended_by_csta(p40, p41, _):
    client = csta_client.CstaClient(80)
    _, xml = client.start_session("40", WEB_PASSWORD_40)
    expect(csta_client.root(xml) == "StartApplicationSessionPosResponse", "no CSTA session: %s" % xml)
    device = "40@%s" % DOMAIN
    client.send(b"0002", '<MonitorStart xmlns="%s"><monitorObject><deviceObject>%s</deviceObject>'
                '</monitorObject></MonitorStart>' % (csta_client.NS4, device))
    d, callee_call = answered_call(p40, p41, "41")
    # The call's id as the monitor names it, from the first event that does.
    call_id = None
    deadline = time.monotonic() + WAIT
    while call_id is None and time.monotonic() < deadline:
        message = client.read(max(0.1, deadline - time.monotonic()))
        if message and message[0] == b"9999":
            call_id = csta_client.element(message[1], "callID")
    expect(call_id, "the CSTA monitor told no call")
    client.send(b"0003", '<ClearConnection xmlns="%s"><connectionToBeCleared><callID>%s</callID>'
                '<deviceID>%s</deviceID></connectionToBeCleared></ClearConnection>'
                % (csta_client.NS4, call_id, device))
    expect(ended_for(p40, d.call_id) and ended_for(p41, callee_call),
           "the call CSTA ended left a phone without its BYE")
    client.sock.close()
    return "CSTA call %s cleared" % call_id


class background(threading.Thread):
    """Traffic beside the stages, so that the threads meet while they work:
    a second phone of 40's registering again and again from its own port,
    and sign-ins on the web port, each checked against the server's own
    connections."""

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.extra = phone("40", PASSWORDS["40"], 5084)
        self.stopped = threading.Event()
        self.registered = self.signed_in = 0
        self.signing_in = threading.Thread(target=self.sign_in, daemon=True)
        self.signing_in.start()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            self.registered += self.extra.register(expires=600)[0] == 200
            self.stopped.wait(0.02)

    def sign_in(self):
        while not self.stopped.is_set():
            try:
                self.signed_in += bool(self.server.log_in("root", ROOT_PASS)[0])
            except OSError:
                pass
            self.stopped.wait(0.02)

    def stop(self):
        self.stopped.set()
        self.join(WAIT)
        self.signing_in.join(WAIT)
        self.extra.close()
        return "%d registrations and %d sign-ins beside the calls" % (self.registered, self.signed_in)


# ---- the run

def sanitizer_reports(text):
    """Every report of the sanitizer in the log, as its lines up to its
    summary."""
    reports, current = [], None
    for line in text.splitlines():
        if current is None and any(mark in line for mark in REPORT_MARKS):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("SUMMARY: ThreadSanitizer") or len(current) > 80:
                reports.append("\n".join(current))
                current = None
    if current is not None:
        reports.append("\n".join(current))
    return reports


def prepare(server):
    started_server.append_table_rows(server.directory, "extensions",
                                     ["<row><password>%s</password></row>" % PASSWORDS["42"]])
    started_server.append_table_rows(server.directory, "users",
                                     ["<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>"])
    started_server.append_table_rows(server.directory, "user_alias",
                                     ["<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>"])
    started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % WEB_PASSWORD_40)


def answers(server):
    def answered():
        try:
            return server.get("/welcome.htm")[0] > 0
        except OSError:
            return False
    return server.process.poll() is None and started_server.wait_until(answered, WAIT, 0.2)


def run(arguments):
    folder = started_server.temporary_folder(os.path.join(os.getcwd(), "thread_sanitized_calls"))
    settings = "<pw_user>root</pw_user><pw_pass>%s</pw_pass>" % started_server.md5_hex(ROOT_PASS)
    server = started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    prepare(server)
    # Every report is kept (the run goes on after one), each with the
    # stacks of both accesses.
    os.environ["TSAN_OPTIONS"] = "halt_on_error=0:second_deadlock_stack=1:history_size=4"
    if not server.start() and not started_server.wait_until(
            lambda: server.process.poll() is None and server.listening(), 120, 0.2):
        print(server.log_text()[-20000:])
        return ["the server did not start"]
    faults = []
    phones = [phone(user, PASSWORDS[user], port) for user, port in (("40", 5080), ("41", 5070), ("42", 5090))]
    p40, p41, p42 = phones
    # The calls run several rounds, so that the threads meet in more of
    # their orders.
    stages = [("registrations", lambda: registrations(phones))] + [
        ("a call with audio", lambda: call_with_audio(p40, p41, p42)),
        ("a blind transfer", lambda: blind_transfer(p40, p41, p42)),
        ("a call the page ends", lambda: ended_from_the_page(p40, p41, server)),
        ("a call CSTA ends", lambda: ended_by_csta(p40, p41, p42))] * ROUNDS
    beside = background(server)
    try:
        for name, stage in stages:
            try:
                outcome = stage()
            except (stage_failed, OSError, EOFError) as failure:
                faults.append("%s: %s" % (name, failure))
                outcome = "FAULT %s" % failure
            reports = sanitizer_reports(server.log_text())
            alive = answers(server)
            print("%-22s %s; %d sanitizer reports so far%s" % (name, outcome, len(reports),
                                                                "" if alive else "; the server stopped answering"),
                  flush=True)
            if not alive:
                faults.append("%s: the server stopped answering" % name)
                break
    finally:
        print(beside.stop(), flush=True)
        for p in phones:
            p.close()
        server.stop()
    reports = sanitizer_reports(server.log_text())
    for report in reports[:5]:
        print(report + "\n")
    if reports:
        faults.append("%d ThreadSanitizer reports (the first ones above)" % len(reports))
    if faults:
        print(server.log_text()[-20000:] if not reports else "")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", default="")
    parser.add_argument("--builtin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    return started_server.sanitized_main(arguments, "no ThreadSanitizer build of vantrel (scripts/test makes it "
                                         "in build-tsan)", "tsan-calls", run)


if __name__ == "__main__":
    sys.exit(main())
