#!/usr/bin/env python3
"""Hostile callers against a started vantrel, and a carrier that counts what
reaches it.

The carrier listens on CARRIER (address:port), answers every INVITE with 200
and a session description, and counts the INVITEs. Each case sends an INVITE
from its own source, answers a challenge the way the case says (or not at
all), acknowledges every final answer and ends a connected call with BYE.

Modes:
  cases   the table of hostile cases; one line per case:
          name|answers|carrier INVITEs during the case
  flood   SOURCES sources send COUNT unauthenticated INVITEs (each challenge
          acknowledged) while extension 40 places CALLS calls; prints
          "calls|connected|answers of the flood"
  burst   one source sends RATE INVITEs a second for SECONDS seconds while
          extension 40 places CALLS calls from another source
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
OUTSIDE = "914155550123"
PASSWORD_40 = "secret40-Xq"


def carrier_tag():
    """A new To tag for each answer the carrier stand-in sends."""
    return "carrier%d" % random.randrange(1 << 30)


class carrier(threading.Thread):
    def __init__(self, address, port):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.sock.settimeout(0.2)
        self.address = address
        self.invites = 0
        self.seen = set()
        self.lock = threading.Lock()
        self.running = True

    def count(self):
        with self.lock:
            return self.invites

    def run(self):
        while self.running:
            try:
                data, peer = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            first, headers, _ = parse(data)
            if first.startswith("SIP/2.0"):
                continue
            method = first.split(" ")[0]
            if method == "ACK":
                continue
            if method == "INVITE":
                key = (header(headers, "call-id"), header(headers, "cseq"))
                with self.lock:
                    if key not in self.seen:
                        self.seen.add(key)
                        self.invites += 1
                contact = "Contact: <sip:carrier@%s:5080>\r\nContent-Type: application/sdp" % self.address
                self.sock.sendto(answer_to(headers, "200 OK", carrier_tag(), contact, sdp(self.address, 7000)), peer)
            else:
                self.sock.sendto(answer_to(headers, "200 OK", carrier_tag()), peer)


class caller:
    """One UAC on its own source address and port."""

    def __init__(self, address, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.address, self.port = self.sock.getsockname()
        self.call_id = "%x@%s" % (random.getrandbits(64), self.address)
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 0

    def close(self):
        self.sock.close()

    def send(self, text):
        self.sock.sendto(text.encode(), SERVER)

    def invite(self, uri, from_uri, extra=(), authorization=""):
        self.cseq += 1
        self.branch = "z9hG4bK%x" % random.getrandbits(48)
        lines = [
            "INVITE %s SIP/2.0" % uri,
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, self.branch),
            "Max-Forwards: 70",
            "From: <%s>;tag=%s" % (from_uri, self.tag),
            "To: <%s>" % uri.split(";")[0],
            "Call-ID: %s" % self.call_id,
            "CSeq: %d INVITE" % self.cseq,
            "Contact: <sip:caller@%s:%d>" % (self.address, self.port),
            "Allow: INVITE, ACK, CANCEL, BYE, INFO",
        ]
        lines += list(extra)
        if authorization:
            lines.append("Authorization: " + authorization)
        body = sdp(self.address, 8000)
        lines += ["Content-Type: application/sdp", "Content-Length: %d" % len(body)]
        self.uri, self.from_uri = uri, from_uri
        self.send("\r\n".join(lines) + "\r\n\r\n" + body)

    def in_dialog(self, method, to_header, cseq, branch=None):
        branch = branch or "z9hG4bK%x" % random.getrandbits(48)
        lines = [
            "%s %s SIP/2.0" % (method, self.uri),
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, branch),
            "Max-Forwards: 70",
            "From: <%s>;tag=%s" % (self.from_uri, self.tag),
            "To: %s" % to_header,
            "Call-ID: %s" % self.call_id,
            "CSeq: %d %s" % (cseq, method),
            "Content-Length: 0",
        ]
        self.send("\r\n".join(lines) + "\r\n\r\n")

    def final(self, timeout=8.0):
        """Reads until the final answer to the INVITE; answers requests that
        come meanwhile. Returns (status, headers) or (0, [])."""
        return final_answer(self.sock, timeout, self.answer_request,
                            lambda headers: header(headers, "cseq").endswith("INVITE"))

    def answer_request(self, data, headers):
        if parse(data)[0].split(" ")[0] != "ACK":
            self.sock.sendto(answer_to(headers, "200 OK", carrier_tag()), SERVER)

    def acknowledge(self, headers, status):
        to_header = header(headers, "to")
        if status >= 300:
            self.in_dialog("ACK", to_header, self.cseq, self.branch)
        else:
            self.in_dialog("ACK", to_header, self.cseq)
            self.in_dialog("BYE", to_header, self.cseq + 1)
            self.cseq += 1
            end = time.monotonic() + 3
            while time.monotonic() < end:
                self.sock.settimeout(0.2)
                try:
                    data, _ = self.sock.recvfrom(65535)
                except (socket.timeout, OSError):
                    continue
                first, rh, _ = parse(data)
                if first.startswith("SIP/2.0") and header(rh, "cseq").endswith("BYE"):
                    break


def authorization(challenge, user, password, uri, variant):
    realm = auth_param(challenge, "realm")
    nonce = auth_param(challenge, "nonce")
    digest_uri = uri
    if variant == "other uri":
        digest_uri = "sip:41@" + DOMAIN
    ha1 = md5("%s:%s:%s" % (user, realm, password))
    ha2 = md5("INVITE:%s" % digest_uri)
    cnonce, nc = "0a4f113b", "00000001"
    if variant == "no qop":
        response = md5("%s:%s:%s" % (ha1, nonce, ha2))
        return 'Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5' % (
            user, realm, nonce, digest_uri, response)
    response = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
    algorithm = "FOO" if variant == "unknown algorithm" else "MD5"
    return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=%s,'
            'qop=auth,nc=%s,cnonce="%s"' % (user, realm, nonce, digest_uri, response, algorithm, nc, cnonce))


def place(source, uri, from_uri, extra=(), user=None, password=None, variant="right", timeout=8.0):
    """One call; the list of final answers it got (0 for none within the
    timeout)."""
    c = caller(source)
    try:
        c.invite(uri, from_uri, extra)
        status, headers = c.final(timeout)
        answers = [status]
        if status:
            c.acknowledge(headers, status)
        if status in (401, 407) and user is not None:
            name = "www-authenticate" if status == 401 else "proxy-authenticate"
            challenge = header(headers, name)
            c.invite(uri, from_uri, extra, authorization(challenge, user, password, uri, variant))
            status, headers = c.final(timeout)
            answers.append(status)
            if status:
                c.acknowledge(headers, status)
        return answers
    finally:
        c.close()


def line_id(trunk_key):
    return md5(trunk_key)[:8]


def run_cases(carrier_peer, out):
    outside = "sip:%s@%s" % (OUTSIDE, DOMAIN)
    ext40 = "sip:40@" + DOMAIN
    evil = "sip:666@evil.example"
    cases = [
        ("no credentials", "127.0.0.9", outside, evil, (), None, None, "right"),
        ("wrong password", "127.0.0.9", outside, ext40, (), "40", "guess", "right"),
        ("spoofed From of an extension", "127.0.0.9", outside, ext40, (), None, None, "right"),
        ("PAI claiming an extension", "127.0.0.9", outside, evil,
         ("P-Asserted-Identity: <%s>" % ext40,), None, None, "right"),
        ("PPI claiming an extension", "127.0.0.9", outside, evil,
         ("P-Preferred-Identity: <%s>" % ext40,), None, None, "right"),
        ("domain-only match from an unknown address", "127.0.0.9", "sip:%s@%s" % (OUTSIDE, DOMAIN),
         "sip:4155550000@carrier.example", (), None, None, "right"),
        ("line id from a foreign address", "127.0.0.9", outside + ";line=" + line_id("1"), evil, (), None, None,
         "right"),
        ("credentials for another URI", "127.0.0.9", outside, ext40, (), "40", PASSWORD_40, "other uri"),
        ("unknown algorithm", "127.0.0.9", outside, ext40, (), "40", PASSWORD_40, "unknown algorithm"),
        ("missing qop", "127.0.0.9", outside, ext40, (), "40", PASSWORD_40, "no qop"),
        ("right credentials", "127.0.0.8", outside, ext40, (), "40", PASSWORD_40, "right"),
    ]
    for name, source, uri, from_uri, extra, user, password, variant in cases:
        before = carrier_peer.count()
        answers = place(source, uri, from_uri, extra, user, password, variant)
        time.sleep(0.3)  # a leg the call would have placed has reached the carrier by now
        out.write("%s|%s|%d\n" % (name, ",".join(str(a) for a in answers), carrier_peer.count() - before))
        out.flush()


def connected_calls(calls, seen=None):
    """Extension 40's calls with its right credentials that connected; the
    answers of each go to seen. A slow machine (a sanitizer build beside other
    suites) may take long for one, so each waits up to 30 s: what counts is
    the answer, not its speed."""
    connected = 0
    for _ in range(calls):
        answers = place("127.0.0.8", "sip:%s@%s" % (OUTSIDE, DOMAIN), "sip:40@" + DOMAIN, (), "40", PASSWORD_40,
                        timeout=30.0)
        if seen is not None:
            seen.append(answers)
        if answers[-1] == 200:
            connected += 1
    return connected


def run_flood(sources, count, calls, out):
    flood_answers = {}
    lock = threading.Lock()

    def flood(index, share):
        address = "127.0.1.%d" % (index + 1)
        for _ in range(share):
            c = caller(address)
            try:
                c.invite("sip:%s@%s" % (OUTSIDE, DOMAIN), "sip:40@" + DOMAIN)
                status, headers = c.final(4.0)
                if status:
                    c.acknowledge(headers, status)
                with lock:
                    flood_answers[status] = flood_answers.get(status, 0) + 1
            finally:
                c.close()
            time.sleep(0.1)

    threads = [threading.Thread(target=flood, args=(i, count // sources)) for i in range(sources)]
    for t in threads:
        t.start()
    seen = []
    connected = connected_calls(calls, seen)
    for t in threads:
        t.join()
    out.write("%d|%d|%s|%s\n" % (calls, connected, json.dumps(flood_answers, sort_keys=True), json.dumps(seen)))


def run_burst(rate, seconds, calls, out):
    answers = {}

    def burst():
        c = caller("127.0.2.1")
        interval = 1.0 / rate
        end = time.monotonic() + seconds
        sent = 0
        while time.monotonic() < end:
            c.call_id = "%x@burst" % random.getrandbits(64)
            c.invite("sip:%s@%s" % (OUTSIDE, DOMAIN), "sip:666@evil.example")
            sent += 1
            time.sleep(interval)
        # Whatever came back meanwhile; the challenges are never answered,
        # so their repetitions would go on for half a minute.
        drain_end = time.monotonic() + 2.0
        c.sock.settimeout(0.2)
        while time.monotonic() < drain_end:
            try:
                data, _ = c.sock.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            first, _, _ = parse(data)
            if first.startswith("SIP/2.0"):
                code = int(first.split(" ")[1])
                answers[code] = answers.get(code, 0) + 1
        c.close()

    t = threading.Thread(target=burst)
    t.start()
    connected = connected_calls(calls)
    t.join()
    out.write("%d|%d|%s\n" % (calls, connected, json.dumps(answers, sort_keys=True)))


def main():
    mode = sys.argv[1]
    carrier_address, carrier_port = sys.argv[2].split(":")
    peer = carrier(carrier_address, int(carrier_port))
    peer.start()
    try:
        if mode == "cases":
            run_cases(peer, sys.stdout)
        elif mode == "flood":
            run_flood(int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.stdout)
        elif mode == "burst":
            run_burst(int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.stdout)
    finally:
        peer.running = False
        peer.join()


if __name__ == "__main__":
    main()
