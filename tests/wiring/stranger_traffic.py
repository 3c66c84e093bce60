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
          long it took; then a line "flood|INVITEs sent|answers seen".
  gone    41 registers and its port closes without unregistering (a phone
          killed); 40 calls 41, and once the call is under way (100
          Trying) cancels it. Prints "gone|final status|ms from the CANCEL".
"""
import json
import random
import socket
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
        challenges, the last final status and the milliseconds it took."""
        started = time.monotonic()
        call_id = "%x@%s" % (random.getrandbits(64), self.address)
        uri = "sip:%s@%s" % (callee, DOMAIN)
        to_header = "<%s>" % uri
        challenges, status, authorization = 0, 0, ()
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
        return challenges, status, int((time.monotonic() - started) * 1000)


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


def run_flood(addresses, rate, seconds, after, out, options=0.0):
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
    out.write("flood|%d|%d\n" % (sent[0], seen[0]))


def run_gone(out):
    callee = phone("41", "127.0.0.41")
    caller = phone("40", "127.0.0.40")
    if not callee.register() or not caller.register():
        out.write("registration failed\n")
        return
    # Killed without unregistering: its port is closed from now on.
    callee.close()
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
    out.write("gone|%d|%d\n" % (status, ms))


def main():
    mode = sys.argv[1]
    if mode == "flood":
        run_flood(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.stdout,
                  float(sys.argv[6]) if len(sys.argv) > 6 else 0.0)
    elif mode == "gone":
        run_gone(sys.stdout)


if __name__ == "__main__":
    main()
