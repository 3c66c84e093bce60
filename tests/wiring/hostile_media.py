#!/usr/bin/env python3
"""Extension 40 in a call to 41 through a started vantrel, acting as a
hostile party would, and a third party that forges media.

The caller runs its own RTP from CALLER_MEDIA, answers every challenge with
40's credentials and prints one line per result:

  latch       the caller sends its stream, pauses 2 s, puts the call on hold
              (sendonly) and takes it back, then a forger on 127.0.0.3 sends
              a stream of its own, and a sender on 127.0.0.4 goes on with
              the caller's SSRC and sequence (a NAT rebinding). Lines:
              "forger|packets vantrel sent to the forger"
              "rebound|packets vantrel sent to the rebound address"
  reflect     the INVITE's SDP names THIRD (address:port), which never
              sends; then the same from a caller whose media address sends.
              Lines: "silent|packets at the third address in 10 s" and
              "sending|packets at the sending address in 3 s"
  malformed   re-INVITEs whose SDP does not parse or cannot be taken, then
              INVITEs whose headers do not parse. One line per case:
              "case name|final status|To tag present (1 or 0)"

The marks of the forged and rebound payloads (0x55 and 0x66 PCMA bytes)
let the test find them in its capture.
"""
import random
import socket
import struct
import sys
import time

from sip_text import auth_param, header, md5, parse

SERVER = ("127.0.0.1", 5060)
DOMAIN = "pbx.example.test"
PASSWORD_40 = "secret40-Xq"
CALLER_SIP = ("127.0.0.1", 5082)
CALLER_MEDIA = ("127.0.0.1", 6200)




def sdp(address, port, direction="sendrecv", media="m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n",
        family="IP4"):
    return ("v=0\r\no=- 1 %d IN IP4 %s\r\ns=-\r\nc=IN %s %s\r\nt=0 0\r\n" % (random.randrange(1, 1 << 30), address,
                                                                           family, address) +
            (media % port if "%d" in media else media) + "a=%s\r\n" % direction)








class phone:
    """Extension 40 on one SIP socket; one dialog at a time."""

    def __init__(self, sip=CALLER_SIP):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(sip)
        self.address, self.port = self.sock.getsockname()
        self.new_call()

    def new_call(self):
        self.call_id = "%x@%s" % (random.getrandbits(64), self.address)
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 0
        self.to_header = "<sip:41@%s>" % DOMAIN
        self.remote_target = "sip:41@%s" % DOMAIN

    def request(self, method, body="", extra=(), from_header=None, raw_body=None, content_type="application/sdp"):
        self.cseq += 1
        self.branch = "z9hG4bK%x" % random.getrandbits(48)
        lines = [
            "%s %s SIP/2.0" % (method, self.remote_target),
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, self.branch),
            "Max-Forwards: 70",
            "From: %s;tag=%s" % (from_header or "<sip:40@%s>" % DOMAIN, self.tag),
            "To: %s" % self.to_header,
            "Call-ID: %s" % self.call_id,
            "CSeq: %d %s" % (self.cseq, method),
            "Contact: <sip:40@%s:%d>" % (self.address, self.port),
        ]
        lines += list(extra)
        payload = (raw_body if raw_body is not None else body.encode())
        if payload:
            lines.append("Content-Type: " + content_type)
        lines.append("Content-Length: %d" % len(payload))
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + payload, SERVER)
        return lines

    def ack(self, status):
        branch = self.branch if status >= 300 else "z9hG4bK%x" % random.getrandbits(48)
        lines = [
            "ACK %s SIP/2.0" % self.remote_target,
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, branch),
            "Max-Forwards: 70",
            "From: <sip:40@%s>;tag=%s" % (DOMAIN, self.tag),
            "To: %s" % self.answer_to,
            "Call-ID: %s" % self.call_id,
            "CSeq: %d ACK" % self.cseq,
            "Content-Length: 0",
        ]
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), SERVER)

    def final(self, timeout=8.0):
        """The final answer to the last request (status, headers, body), or
        (0, [], ""); requests of the server meanwhile are answered 200."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data, peer = self.sock.recvfrom(65535)
            except (socket.timeout, OSError):
                break
            first, headers, body = parse(data)
            if not first.startswith("SIP/2.0"):
                if not first.startswith("ACK"):
                    self.answer(data)
                continue
            if header(headers, "cseq") != "%d %s" % (self.cseq, self.last_method):
                continue
            status = int(first.split(" ")[1])
            if status >= 200:
                self.answer_to = header(headers, "to")
                return status, headers, body
        return 0, [], ""

    def answer(self, data):
        first, headers, _ = parse(data)
        lines = ["SIP/2.0 200 OK"]
        for name in ("via", "from", "to", "call-id", "cseq"):
            for key, value in headers:
                if key == name:
                    lines.append("%s: %s" % (name, value))
        lines.append("Content-Length: 0")
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), SERVER)

    def transaction(self, method, **kwargs):
        """A request answered, a challenge answered with 40's credentials
        once; (status, headers, body)."""
        self.last_method = method
        sent = self.request(method, **kwargs)
        status, headers, body = self.final()
        if status in (401, 407):
            self.ack(status)
            challenge = header(headers, "www-authenticate" if status == 401 else "proxy-authenticate")
            realm, nonce = auth_param(challenge, "realm"), auth_param(challenge, "nonce")
            ha1 = md5("40:%s:%s" % (realm, PASSWORD_40))
            ha2 = md5("%s:%s" % (method, self.remote_target))
            response = md5("%s:%s:00000001:0a4f113b:auth:%s" % (ha1, nonce, ha2))
            extra = list(kwargs.pop("extra", ())) + [
                'Authorization: Digest username="40",realm="%s",nonce="%s",uri="%s",response="%s",'
                'algorithm=MD5,qop=auth,nc=00000001,cnonce="0a4f113b"' % (realm, nonce, self.remote_target,
                                                                         response)]
            self.request(method, extra=extra, **kwargs)
            status, headers, body = self.final()
        if method == "INVITE" and status:
            self.ack(status)
            if 200 <= status < 300:
                self.to_header = header(headers, "to")
        return status, headers, body

    def call(self, media=CALLER_MEDIA):
        """A call to 41 offering PCMA at the media address; the server's media
        address of the leg."""
        status, _, body = self.transaction("INVITE", body=sdp(media[0], media[1]))
        if status != 200:
            raise SystemExit("call not answered: %d" % status)
        return media_address(body)

    def bye(self):
        self.transaction("BYE")
        self.new_call()


def media_address(body):
    address, port = "", 0
    for line in body.split("\r\n"):
        if line.startswith("c=IN IP4 "):
            address = line.split()[2]
        elif line.startswith("m=audio "):
            port = int(line.split()[1])
    return address, port


def rtp(sequence, timestamp, ssrc, payload, marker=False):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | 8, sequence & 0xFFFF, timestamp & 0xFFFFFFFF,
                       ssrc) + payload


class media_socket:
    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(address)
        self.sock.setblocking(False)
        self.received = 0

    def drain(self):
        while True:
            try:
                self.sock.recvfrom(2048)
                self.received += 1
            except (BlockingIOError, OSError):
                return

    def send_stream(self, server, ssrc, first_sequence, count, mark, pace=0.02):
        for i in range(count):
            sequence = first_sequence + i
            self.sock.sendto(rtp(sequence, sequence * 160, ssrc, bytes([mark]) * 160), server)
            self.drain()
            time.sleep(pace)

    def listen(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.drain()
            time.sleep(0.01)
        return self.received


def run_latch(out):
    caller = phone()
    own = media_socket(CALLER_MEDIA)
    server_media = caller.call()
    ssrc = 0x40404040
    own.send_stream(server_media, ssrc, 1000, 50, 0x33)
    own.listen(2.0)
    caller.transaction("INVITE", body=sdp(CALLER_MEDIA[0], CALLER_MEDIA[1], "sendonly"))
    caller.transaction("INVITE", body=sdp(CALLER_MEDIA[0], CALLER_MEDIA[1], "sendrecv"))
    own.listen(0.5)

    forger = media_socket(("127.0.0.3", 6300))
    forger.send_stream(server_media, 0x66666666, 7, 50, 0x55)
    forger.listen(0.5)
    out.write("forger|%d\n" % forger.received)
    out.flush()

    rebound = media_socket(("127.0.0.4", 6400))
    rebound.send_stream(server_media, ssrc, 1050, 100, 0x66)
    out.write("rebound|%d\n" % rebound.received)
    out.flush()
    caller.bye()


def run_reflect(third, out):
    address, port = third.split(":")
    victim = media_socket((address, int(port)))
    caller = phone()
    caller.call((address, int(port)))
    out.write("silent|%d\n" % victim.listen(10.0))
    out.flush()
    caller.bye()

    sender = media_socket(CALLER_MEDIA)
    server_media = caller.call(CALLER_MEDIA)
    sender.send_stream(server_media, 0x51515151, 1, 5, 0x33)
    out.write("sending|%d\n" % sender.listen(3.0))
    out.flush()
    caller.bye()


MALFORMED_SDP = [
    ("c= line that does not parse", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 999.1.1.1.1\r\nt=0 0\r\n"
     "m=audio 6200 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"),
    ("c= line without an address", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN\r\nt=0 0\r\n"
     "m=audio 6200 RTP/AVP 8\r\n"),
    ("10,000 payload types", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
     "m=audio 6200 RTP/AVP " + " ".join(str(i % 128) for i in range(10000)) + "\r\n"),
    ("IPv6 c= naming an IPv4 address", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP6 127.0.0.1\r\n"
     "t=0 0\r\nm=audio 6200 RTP/AVP 8\r\n"),
    ("IPv6 session c= with an IPv4 media c= (valid)", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\n"
     "c=IN IP6 ::1\r\nt=0 0\r\nm=audio 6200 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\nc=IN IP4 127.0.0.1\r\n"),
    ("IPv4 family naming an IPv6 address", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 ::1\r\nt=0 0\r\n"
     "m=audio 6200 RTP/AVP 8\r\n"),
    ("3,000-byte crypto line", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
     "m=audio 6200 RTP/SAVP 8\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + "QUJD" * 750 + "\r\n"),
    ("RTP/SAVP over UDP", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
     "m=audio 6200 RTP/SAVP 8\r\na=rtpmap:8 PCMA/8000\r\n"
     "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"),
    ("media port out of range", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
     "m=audio 99999 RTP/AVP 8\r\n"),
    ("no m= line at all", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"),
]

MALFORMED_FROM = [
    ("From with an unterminated quote", '"../../x <sip:40@%s>' % DOMAIN),
    ("From with a raw CR", '"a\rb" <sip:40@%s>' % DOMAIN),
    ("From with an ESC", '"\x1b[2J" <sip:40@%s>' % DOMAIN),
    ("From with an unterminated angle bracket", '"x" <sip:40@%s' % DOMAIN),
]


def run_malformed(out):
    caller = phone()
    own = media_socket(CALLER_MEDIA)
    caller.call()
    for name, body in MALFORMED_SDP:
        status, headers, answer = caller.transaction("INVITE", body=body)
        tag = 1 if ";tag=" in header(headers, "to") else 0
        # A re-INVITE that was taken leaves the call on what it offered; the
        # next case starts from the first offer again.
        if status == 200:
            caller.transaction("INVITE", body=sdp(CALLER_MEDIA[0], CALLER_MEDIA[1]))
        out.write("%s|%d|%d\n" % (name, status, tag))
        out.flush()
    caller.bye()
    own.drain()

    for name, from_header in MALFORMED_FROM:
        caller.new_call()
        caller.last_method = "INVITE"
        caller.request("INVITE", body=sdp(CALLER_MEDIA[0], CALLER_MEDIA[1]), from_header=from_header)
        status, headers, _ = caller.final()
        tag = 1 if ";tag=" in header(headers, "to") else 0
        if status:
            caller.ack(status)
        out.write("%s|%d|%d\n" % (name, status, tag))
        out.flush()

    # Header lines that imitate a line of the server's log and move a
    # terminal; the answer is 400 for the control bytes.
    caller.new_call()
    caller.last_method = "OPTIONS"
    caller.request("OPTIONS", extra=("[1] 20160101000000: The IP address 10.9.9.9 has been blacklisted",
                                     "X-Escape: \x1b[2J\x1b]0;owned\x07"))
    status, headers, _ = caller.final()
    out.write("OPTIONS imitating a log line|%d|%d\n" % (status, 1 if ";tag=" in header(headers, "to") else 0))
    out.flush()


def main():
    mode = sys.argv[1]
    if mode == "latch":
        run_latch(sys.stdout)
    elif mode == "reflect":
        run_reflect(sys.argv[2], sys.stdout)
    elif mode == "malformed":
        run_malformed(sys.stdout)


if __name__ == "__main__":
    main()
