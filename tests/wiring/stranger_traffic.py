#!/usr/bin/env python3
"""Registered phones beside a stranger's traffic, against a started vantrel
on 127.0.0.1:5060 (domain pbx.example.test, extensions 40 and 41).

Extension 41 registers from 127.0.0.41 and answers every call at once;
extension 40 registers from 127.0.0.40 and places calls to 41, answering
each challenge with its credentials.

Modes:
  flood ADDRESSES RATE SECONDS AFTER [OPTIONS]
          a busy neighbour sends OPTIONS RATE OPTIONS a second from
          127.0.0.90 throughout (each answer leaves a transaction record
          for half a minute, as a busy registrar's do); a stranger sends RATE INVITEs a second from each of ADDRESSES
          addresses (127.0.0.101 on) for SECONDS seconds, naming 40 in From
          and without credentials; it never acknowledges the 401s and closes
          its ports at the end, so the server's repeated 401s meet closed
          ports. Meanwhile and for AFTER seconds after it, 40 calls 41 one
          call after the other. One JSON line per call: when it started
          (seconds from the flood's start), whether during the flood, the
          challenges it got, the final status of its last INVITE and how
          long it took to come; then a line "flood|INVITEs sent|answers
          seen", and what loopback carried, watched as a capture would
          (each packet once, as it leaves): "wire|stranger ports refused|
          challenges sent to them after their first refusal, within GRACE
          seconds of it|after that|the longest ms from a first refusal to
          a challenge within GRACE", with GRACE the last argument (2 s
          when absent).
  gone    41 registers; 40 calls 41, and once the call is under way (100
          Trying) and 41's phone has the INVITE, that phone is killed
          without unregistering (its port closes) and 40 cancels the
          call. Prints "gone|final status|ms from the CANCEL".
          The last field counts the CANCELs loopback carried to 41's
          phone, as a capture sees them.
  silent LOG RING_MS
          a trunk's host (127.0.0.2:5080) that reads and never answers. 40
          calls out through it and waits for its final answer; the ring
          time (RING_MS, the server's setting) ends the trunk's leg while
          the INVITE and its CANCEL to the host are still open. Then the
          slot of that leg (read from the server's log LOG, where each
          port's allocation is said) is handed to a new call: strangers'
          challenged INVITEs take the slots before it, and 40 calls 41,
          whose answered call takes it and is held until the log says
          that the old INVITE's and CANCEL's time-outs found their leg
          gone. Prints "silent|final status|ms from the call's start to
          it|slot|whether the held call took it|BYEs the held call got
          from the server|status of 40's own BYE|INVITEs|CANCELs the
          host got".
  unreachable closed|silent
          41 registers; its port then closes (closed), or stays open and
          never answers (silent). 40 calls 41. Prints "unreachable|kind|
          challenges|final status|ms from the call's start to its final
          answer".
"""
import json
import random
import re
import socket
import struct
import sys
import threading
import time

from sip_text import answer_to, auth_param, final_answer, header, md5, parse, sdp

SERVER = ("127.0.0.1", 5060)
DOMAIN = "pbx.example.test"
PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw"}


def digest(challenge, method, user, uri):
    realm = auth_param(challenge, "realm")
    nonce = auth_param(challenge, "nonce")
    ha1 = md5("%s:%s:%s" % (user, realm, PASSWORDS[user]))
    ha2 = md5("%s:%s" % (method, uri))
    cnonce, nc = "%x" % random.getrandbits(32), "00000001"
    response = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
    return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
            'qop=auth,nc=%s,cnonce="%s"' % (user, realm, nonce, uri, response, nc, cnonce))


class phone:
    """One registered extension on its own address; requests that come
    while it waits for an answer are answered (a call to it at once)."""

    def __init__(self, user, address):
        self.user = user
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 5070))
        self.address, self.port = self.sock.getsockname()
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 0
        self.lock = threading.Lock()
        # The methods of the requests that came, in order.
        self.seen = []

    def close(self):
        self.sock.close()

    def send(self, text):
        self.sock.sendto(text.encode(), SERVER)

    def request(self, method, uri, call_id, to_header, cseq, branch, extra=(), body=""):
        lines = [
            "%s %s SIP/2.0" % (method, uri),
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, branch),
            "Max-Forwards: 70",
            "From: <sip:%s@%s>;tag=%s" % (self.user, DOMAIN, self.tag),
            "To: %s" % to_header,
            "Call-ID: %s" % call_id,
            "CSeq: %d %s" % (cseq, method),
            "Contact: <sip:%s@%s:%d>" % (self.user, self.address, self.port),
            "User-Agent: test phone",
        ]
        lines += list(extra)
        if body:
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body))
        self.send("\r\n".join(lines) + "\r\n\r\n" + body)

    def serve(self, data):
        """Answers a request that came; a call is answered at once."""
        first, headers, _ = parse(data)
        if first.startswith("SIP/2.0"):
            return
        method = first.split(" ")[0]
        self.seen.append(method)
        if method == "ACK":
            return
        if method == "INVITE":
            contact = "Contact: <sip:%s@%s:%d>\r\nContent-Type: application/sdp" % (self.user, self.address, self.port)
            self.sock.sendto(answer_to(headers, "200 OK", self.tag, contact, sdp(self.address, 9000)), SERVER)
        else:
            self.sock.sendto(answer_to(headers, "200 OK", self.tag), SERVER)

    def final(self, call_id, method, timeout, provisional=None):
        """Reads until the final answer of the method in the call; answers
        requests meanwhile. Returns (status, headers), (0, []) for none."""
        return final_answer(
            self.sock, timeout, lambda data, _: self.serve(data),
            lambda headers: header(headers, "call-id") == call_id and header(headers, "cseq").endswith(method),
            provisional)

    def register(self):
        call_id = "%x@%s" % (random.getrandbits(64), self.address)
        uri = "sip:" + DOMAIN
        to_header = "<sip:%s@%s>" % (self.user, DOMAIN)
        authorization = ()
        for _ in range(3):
            self.cseq += 1
            self.request("REGISTER", uri, call_id, to_header, self.cseq, "z9hG4bK%x" % random.getrandbits(48),
                         ("Expires: 600",) + authorization)
            status, headers = self.final(call_id, "REGISTER", 5.0)
            if status == 200:
                return True
            if status != 401:
                return False
            authorization = ("Authorization: " + digest(header(headers, "www-authenticate"), "REGISTER", self.user,
                                                        uri),)
        return False

    def call(self, callee, timeout=8.0):
        """A call to the callee, ended at once when answered: the number of
        challenges, the last final status and the milliseconds from the
        start until that status came (until the wait ended without one)."""
        started = time.monotonic()
        call_id = "%x@%s" % (random.getrandbits(64), self.address)
        uri = "sip:%s@%s" % (callee, DOMAIN)
        to_header = "<%s>" % uri
        challenges, status, authorization = 0, 0, ()
        answered_ms = 0
        for _ in range(4):
            self.cseq += 1
            branch = "z9hG4bK%x" % random.getrandbits(48)
            self.request("INVITE", uri, call_id, to_header, self.cseq, branch, authorization,
                         sdp(self.address, 8000))
            status, headers = self.final(call_id, "INVITE", timeout)
            if status == 0:
                break
            to_answer = header(headers, "to")
            if status >= 300:
                self.request("ACK", uri, call_id, to_answer, self.cseq, branch)
            answered_ms = int((time.monotonic() - started) * 1000)
            if status != 401:
                if status == 200:
                    self.request("ACK", uri, call_id, to_answer, self.cseq, "z9hG4bK%x" % random.getrandbits(48))
                    self.cseq += 1
                    self.request("BYE", uri, call_id, to_answer, self.cseq, "z9hG4bK%x" % random.getrandbits(48))
                    self.final(call_id, "BYE", 4.0)
                break
            challenges += 1
            authorization = ("Authorization: " + digest(header(headers, "www-authenticate"), "INVITE", self.user,
                                                        uri),)
        return challenges, status, answered_ms if status else int((time.monotonic() - started) * 1000)


class answering(threading.Thread):
    """A registered phone that answers whatever comes until stopped."""

    def __init__(self, member):
        super().__init__(daemon=True)
        self.member = member
        self.running = True

    def run(self):
        while self.running:
            self.member.sock.settimeout(0.2)
            try:
                data, _ = self.member.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            self.member.serve(data)


class wire_watch(threading.Thread):
    """Loopback as a capture sees it, each packet once as it leaves: per
    destination, the times of the 401s the server sent there and of the
    first port unreachable that refused a datagram of the server's."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.running = True
        self.challenges = {}
        self.refused = {}
        self.cancels = {}

    def run(self):
        while self.running:
            try:
                data, where = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            # Each loopback packet passes twice: as it leaves and as it comes.
            if where[2] != socket.PACKET_OUTGOING:
                continue
            self.take(data[14:], time.monotonic())

    def take(self, ip, now):
        if len(ip) < 28 or ip[0] >> 4 != 4:
            return
        body = ip[(ip[0] & 15) * 4:]
        if ip[9] == 17 and ip[12:16] == bytes([127, 0, 0, 1]):
            source_port, port = struct.unpack("!HH", body[:4])
            if source_port == 5060 and body[8:19] == b"SIP/2.0 401":
                self.challenges.setdefault((socket.inet_ntoa(ip[16:20]), port), []).append(now)
            if source_port == 5060 and body[8:15] == b"CANCEL ":
                key = (socket.inet_ntoa(ip[16:20]), port)
                self.cancels[key] = self.cancels.get(key, 0) + 1
        elif ip[9] == 1 and body[:2] == bytes([3, 3]) and len(body) >= 36:
            # A port unreachable quotes the refused datagram's headers.
            inner = body[8:]
            inner_udp = inner[(inner[0] & 15) * 4:]
            if inner[9] != 17 or inner[12:16] != bytes([127, 0, 0, 1]) or len(inner_udp) < 4:
                return
            key = (socket.inet_ntoa(inner[16:20]), struct.unpack("!H", inner_udp[2:4])[0])
            self.refused.setdefault(key, now)

    def stop(self):
        self.running = False
        self.join()
        self.sock.close()

    def report(self, addresses, grace):
        """Stranger ports refused; challenges sent to them after their first
        refusal within the grace, and after it; the longest time in ms from
        a first refusal to a challenge within the grace."""
        ports, within, later, longest = 0, 0, 0, 0
        for key, first in self.refused.items():
            if key[0] not in addresses:
                continue
            ports += 1
            for at in self.challenges.get(key, []):
                if at <= first:
                    continue
                if at - first <= grace:
                    within += 1
                    longest = max(longest, int((at - first) * 1000))
                else:
                    later += 1
        return ports, within, later, longest


def busy_neighbour(rate, until, stop):
    """OPTIONS at the rate until the time, their answers read and left."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.90", 0))
    port = sock.getsockname()[1]
    sock.setblocking(False)
    start = time.monotonic()
    n = 0
    while time.monotonic() < until and not stop[0]:
        n += 1
        text = ("OPTIONS sip:%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.90:%d;branch=z9hG4bK%x;rport\r\n"
                "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.90>;tag=%x\r\nTo: <sip:%s>\r\n"
                "Call-ID: %x@127.0.0.90\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n" % (
                    DOMAIN, port, random.getrandbits(48), random.getrandbits(32), DOMAIN, random.getrandbits(64)))
        sock.sendto(text.encode(), SERVER)
        while True:
            try:
                sock.recvfrom(65535)
            except OSError:
                break
        time.sleep(max(0.0, start + n / rate - time.monotonic()))
    sock.close()


def run_flood(addresses, rate, seconds, after, out, options=0.0, grace=2.0):
    watch = wire_watch()
    watch.start()
    callee = phone("41", "127.0.0.41")
    caller = phone("40", "127.0.0.40")
    if not callee.register() or not caller.register():
        out.write("registration failed\n")
        return
    server = answering(callee)
    server.start()
    sent = [0]
    seen = [0]
    lock = threading.Lock()
    flood_start = time.monotonic()

    def stranger(index):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        address = "127.0.0.%d" % (101 + index)
        sock.bind((address, 0))
        port = sock.getsockname()[1]
        sock.setblocking(False)
        end = flood_start + seconds
        n = 0
        while time.monotonic() < end:
            n += 1
            call_id = "%x@%s" % (random.getrandbits(64), address)
            text = ("INVITE sip:41@%s SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%x;rport\r\n"
                    "Max-Forwards: 70\r\nFrom: <sip:40@%s>;tag=%x\r\nTo: <sip:41@%s>\r\n"
                    "Call-ID: %s\r\nCSeq: 1 INVITE\r\nContact: <sip:40@%s:%d>\r\nContent-Length: 0\r\n\r\n" % (
                        DOMAIN, address, port, random.getrandbits(48), DOMAIN, random.getrandbits(32), DOMAIN,
                        call_id, address, port))
            sock.sendto(text.encode(), SERVER)
            with lock:
                sent[0] += 1
            # Whatever came back is read and left unanswered.
            while True:
                try:
                    sock.recvfrom(65535)
                    with lock:
                        seen[0] += 1
                except OSError:
                    break
            time.sleep(max(0.0, flood_start + n / rate - time.monotonic()))
        # Its ports close: the server's repeated challenges meet them closed.
        sock.close()

    threads = [threading.Thread(target=stranger, args=(i,)) for i in range(addresses)]
    stop = [False]
    if options > 0:
        threads.append(threading.Thread(target=busy_neighbour, args=(options, flood_start + seconds + after, stop)))
    for t in threads:
        t.start()
    while time.monotonic() < flood_start + seconds + after:
        at = time.monotonic() - flood_start
        challenges, status, ms = caller.call("41")
        out.write(json.dumps({"at": round(at, 2), "during": at < seconds, "challenges": challenges,
                              "status": status, "ms": ms}) + "\n")
        out.flush()
        time.sleep(0.2)
    stop[0] = True
    for t in threads:
        t.join()
    server.running = False
    server.join()
    watch.stop()
    out.write("flood|%d|%d\n" % (sent[0], seen[0]))
    out.write("wire|%d|%d|%d|%d\n" % watch.report(["127.0.0.%d" % (101 + i) for i in range(addresses)], grace))


def run_gone(out):
    watch = wire_watch()
    watch.start()
    callee = phone("41", "127.0.0.41")
    caller = phone("40", "127.0.0.40")
    if not callee.register() or not caller.register():
        out.write("registration failed\n")
        watch.stop()
        return
    call_id = "%x@%s" % (random.getrandbits(64), caller.address)
    uri = "sip:41@%s" % DOMAIN
    to_header = "<%s>" % uri
    authorization = ()
    trying = []
    for _ in range(3):
        caller.cseq += 1
        branch = "z9hG4bK%x" % random.getrandbits(48)
        caller.request("INVITE", uri, call_id, to_header, caller.cseq, branch, authorization, sdp(caller.address, 8000))
        status, headers = caller.final(call_id, "INVITE", 3.0, lambda code: trying.append(code))
        if status != 401:
            break
        caller.request("ACK", uri, call_id, header(headers, "to"), caller.cseq, branch)
        authorization = ("Authorization: " + digest(header(headers, "www-authenticate"), "INVITE", "40", uri),)
    if status != 0 or not trying:
        out.write("gone|unexpected %d %s\n" % (status, trying))
        return
    # The phone has the INVITE and does not answer; then it is killed without
    # unregistering, and its port is closed from now on.
    rung = False
    callee.sock.settimeout(5.0)
    while not rung:
        try:
            rung = callee.sock.recvfrom(65535)[0].startswith(b"INVITE ")
        except OSError:
            break
    callee.close()
    if not rung:
        out.write("gone|41 was not rung\n")
        return
    # The call is under way to a phone that is not there; the caller gives up.
    cancelled = time.monotonic()
    lines = [
        "CANCEL %s SIP/2.0" % uri,
        "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (caller.address, caller.port, branch),
        "Max-Forwards: 70",
        "From: <sip:40@%s>;tag=%s" % (DOMAIN, caller.tag),
        "To: %s" % to_header,
        "Call-ID: %s" % call_id,
        "CSeq: %d CANCEL" % caller.cseq,
        "Content-Length: 0",
    ]
    caller.send("\r\n".join(lines) + "\r\n\r\n")
    status, headers = caller.final(call_id, "INVITE", 30.0)
    ms = int((time.monotonic() - cancelled) * 1000)
    if status >= 300:
        caller.request("ACK", uri, call_id, header(headers, "to"), caller.cseq, branch)
    # A CANCEL sent again would follow its refusal at once; a second after
    # the caller's answer, none can still be on its way.
    time.sleep(1.0)
    watch.stop()
    cancels = watch.cancels.get((callee.address, callee.port), 0)
    out.write("gone|%d|%d|%d\n" % (status, ms, cancels))


ALLOCATION = re.compile(r"Port (\d+): Allocating port for SIP Call-ID (\S+)")


def allocations(log_path):
    """(slot, Call-ID) of each port allocation the server's log shows, in
    order."""
    with open(log_path, errors="replace") as f:
        return [(int(m.group(1)), m.group(2)) for m in ALLOCATION.finditer(f.read())]


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class silent_host(threading.Thread):
    """A trunk's host that reads what comes and never answers; notes the
    start line and Call-ID of each request."""

    def __init__(self, address):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(address)
        self.sock.settimeout(0.2)
        self.running = True
        self.requests = []

    def run(self):
        while self.running:
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            first, headers, _ = parse(data)
            self.requests.append((first.split(" ")[0], header(headers, "call-id")))

    def count(self, method):
        return sum(1 for m, _ in self.requests if m == method)

    def stop(self):
        self.running = False
        self.join()
        self.sock.close()


def challenged_invites(count):
    """Strangers' INVITEs, each answered with a challenge that is
    acknowledged: each takes one call slot while it is looked at."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.101", 0))
    port = sock.getsockname()[1]
    for n in range(count):
        call_id = "%x@127.0.0.101" % random.getrandbits(64)
        branch = "z9hG4bK%x" % random.getrandbits(48)
        tag = "%x" % random.getrandbits(32)
        head = ("sip:41@%s SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.101:%d;branch=%s;rport\r\nMax-Forwards: 70\r\n"
                "From: <sip:stranger@127.0.0.101>;tag=%s\r\n" % (DOMAIN, port, branch, tag))
        sock.sendto(("INVITE " + head + "To: <sip:41@%s>\r\nCall-ID: %s\r\nCSeq: 1 INVITE\r\n"
                     "Contact: <sip:stranger@127.0.0.101:%d>\r\nContent-Length: 0\r\n\r\n" % (
                         DOMAIN, call_id, port)).encode(), SERVER)
        status, headers = final_answer(sock, 5.0, lambda data, h: None,
                                       lambda h: header(h, "call-id") == call_id)
        if status:
            sock.sendto(("ACK " + head + "To: %s\r\nCall-ID: %s\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n" % (
                header(headers, "to"), call_id)).encode(), SERVER)
    sock.close()


def held_call(caller, callee_user):
    """A call of the caller's to the callee, answered and left up: its
    Call-ID, To header and final status."""
    call_id = "%x@%s" % (random.getrandbits(64), caller.address)
    uri = "sip:%s@%s" % (callee_user, DOMAIN)
    to_header = "<%s>" % uri
    authorization = ()
    status, headers = 0, []
    for _ in range(3):
        caller.cseq += 1
        branch = "z9hG4bK%x" % random.getrandbits(48)
        caller.request("INVITE", uri, call_id, to_header, caller.cseq, branch, authorization,
                       sdp(caller.address, 8000))
        status, headers = caller.final(call_id, "INVITE", 8.0)
        if status >= 300:
            caller.request("ACK", uri, call_id, header(headers, "to"), caller.cseq, branch)
        if status != 401:
            break
        authorization = ("Authorization: " + digest(header(headers, "www-authenticate"), "INVITE", caller.user,
                                                    uri),)
    to_answer = header(headers, "to")
    if status == 200:
        caller.request("ACK", uri, call_id, to_answer, caller.cseq, "z9hG4bK%x" % random.getrandbits(48))
    return call_id, to_answer, status


def run_silent(log_path, ring_ms, out):
    host = silent_host(("127.0.0.2", 5080))
    host.start()
    callee = phone("41", "127.0.0.41")
    caller = phone("40", "127.0.0.40")
    if not callee.register() or not caller.register():
        out.write("registration failed\n")
        host.stop()
        return
    server = answering(callee)
    server.start()
    # The caller waits past the ring time and the INVITE's whole life.
    challenges, status, ms = caller.call("914155550123", 60.0)
    trunk_calls = [call_id for method, call_id in host.requests if method == "INVITE"]
    slot, landed = -1, False
    if trunk_calls and wait_for(lambda: any(c == trunk_calls[0] for _, c in allocations(log_path)), 5.0):
        slot = [s for s, c in allocations(log_path) if c == trunk_calls[0]][0]
    held = None
    for _ in range(3 if slot >= 0 else 0):
        # The held call's first INVITE is challenged in the slot before, its
        # second takes the slot.
        last = allocations(log_path)[-1][0]
        challenged_invites((slot - 2 - last) % 512)
        wait_for(lambda: allocations(log_path)[-1][0] == (slot - 2) % 512, 5.0)
        call_id, to_answer, held_status = held_call(caller, "41")
        wait_for(lambda: any(c == call_id for _, c in allocations(log_path)), 5.0)
        landed = held_status == 200 and (slot, call_id) in allocations(log_path)
        if landed:
            held = (call_id, to_answer)
            break
        if held_status == 200:
            caller.cseq += 1
            caller.request("BYE", "sip:41@" + DOMAIN, call_id, to_answer, caller.cseq,
                           "z9hG4bK%x" % random.getrandbits(48))
            caller.final(call_id, "BYE", 4.0)
    byes, bye_status = 0, 0
    if held:
        call_id, to_answer = held
        gone = ["to INVITE of %s: its call leg has gone" % trunk_calls[0],
                "to CANCEL of %s: its call leg has gone" % trunk_calls[0]]

        def both_said():
            with open(log_path, errors="replace") as f:
                text = f.read()
            return all(line in text for line in gone)

        # Meanwhile a BYE from the server to either phone ends the held call.
        end = time.monotonic() + 60.0
        while time.monotonic() < end and not both_said():
            caller.sock.settimeout(0.1)
            try:
                data, _ = caller.sock.recvfrom(65535)
                caller.serve(data)
            except (socket.timeout, OSError):
                pass
        byes = caller.seen.count("BYE") + callee.seen.count("BYE")
        caller.cseq += 1
        caller.request("BYE", "sip:41@" + DOMAIN, call_id, to_answer, caller.cseq,
                       "z9hG4bK%x" % random.getrandbits(48))
        bye_status, _ = caller.final(call_id, "BYE", 4.0)
    server.running = False
    server.join()
    host.stop()
    out.write("silent|%d|%d|%d|%d|%d|%d|%d|%d\n" % (status, ms, slot, 1 if landed else 0, byes, bye_status,
                                                   host.count("INVITE"), host.count("CANCEL")))


def run_unreachable(kind, out):
    callee = phone("41", "127.0.0.41")
    caller = phone("40", "127.0.0.40")
    if not callee.register() or not caller.register():
        out.write("registration failed\n")
        return
    if kind == "closed":
        callee.close()
    # A silent phone keeps its port and reads nothing: whatever comes waits
    # in its socket.
    challenges, status, ms = caller.call("41", 60.0)
    out.write("unreachable|%s|%d|%d|%d\n" % (kind, challenges, status, ms))
    callee.close()


def main():
    mode = sys.argv[1]
    if mode == "flood":
        run_flood(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.stdout,
                  float(sys.argv[6]) if len(sys.argv) > 6 else 0.0, float(sys.argv[7]) if len(sys.argv) > 7 else 2.0)
    elif mode == "gone":
        run_gone(sys.stdout)
    elif mode == "silent":
        run_silent(sys.argv[2], int(sys.argv[3]), sys.stdout)
    elif mode == "unreachable":
        run_unreachable(sys.argv[2], sys.stdout)


if __name__ == "__main__":
    main()
