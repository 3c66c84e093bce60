#!/usr/bin/env python3
"""Extension 40 calls 41 through a started vantrel; both are played by this
script (41 registers and answers in a thread of its own), and a forger on
127.0.0.3 sends to the media ports of the caller's leg. One line per case:

  zrtp    the forger sends one ZRTP Hello before the caller's first packet,
          then the callee sends 50 audio packets.
          "zrtp|packets at the forger|packets at the caller"
  stray   both parties send audio for a second, then stop; the forger sends
          a 12-byte datagram that is no RTP to both legs' media ports every
          second until the server ends the call.
          "stray|seconds from the last packet to the server's BYE (0: none
          within the bound)|packets at the forger"
"""
import random
import re
import socket
import struct
import sys
import threading
import time

from hostile_media import DOMAIN, SERVER, phone, rtp
from sip_text import auth_param, header, md5, parse

PASSWORD_41 = "secret41-Zw"
CALLER_ADDRESS = "127.0.0.1"
CALLER_PORTS = {"audio": 6200, "video": 6202, "image": 6204}
CALLEE_SIP = ("127.0.0.1", 5070)
CALLEE_PORTS = {"audio": 6100, "video": 6102, "image": 6104}
FORGER_ADDRESS = "127.0.0.3"
# Payload marks of the parties' media.
CALLER_MARK = 0x33
CALLEE_MARK = 0x44


def m_lines(kinds, ports):
    lines = ""
    for kind in kinds:
        if kind == "audio":
            lines += "m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n" % ports["audio"]
        elif kind == "video":
            lines += "m=video %d RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" % ports["video"]
        else:
            lines += "m=image %d udptl t38\r\na=T38FaxVersion:0\r\n" % ports["image"]
    return lines


def description(kinds, ports):
    return ("v=0\r\no=- 1 %d IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" %
            random.randrange(1, 1 << 30)) + m_lines(kinds, ports)


def media_ports(body):
    """The address and port of each kind of media an SDP names."""
    address, ports = "", {}
    for line in body.split("\r\n"):
        if line.startswith("c=IN IP4 "):
            address = line.split()[2]
        match = re.match(r"m=(audio|video|image) (\d+) ", line)
        if match and int(match.group(2)) > 0:
            ports[match.group(1)] = int(match.group(2))
    return {kind: (address, port) for kind, port in ports.items()}


def packet(kind, ssrc, sequence, mark):
    """A packet of the kind: RTP for audio and video, a UDPTL datagram for
    T.38, each carrying the mark."""
    if kind == "image":
        return struct.pack("!HBB", sequence & 0xFFFF, 0x06, 0xD0) + bytes([mark]) * 20
    return rtp(sequence, sequence * 160, ssrc, bytes([mark]) * 160)


def mark_of(kind, data):
    if kind == "image":
        return data[4] if len(data) > 4 else -1
    return data[12] if len(data) > 12 else -1


class endpoint_media:
    """The media sockets of a party, counting what arrives by mark."""

    def __init__(self, address, ports):
        self.sockets = {}
        for kind, port in ports.items():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((address, port))
            sock.setblocking(False)
            self.sockets[kind] = sock
        self.counts = {}
        self.lock = threading.Lock()

    def drain(self):
        for kind, sock in self.sockets.items():
            while True:
                try:
                    data, _ = sock.recvfrom(2048)
                except (BlockingIOError, OSError):
                    break
                with self.lock:
                    key = (kind, mark_of(kind, data))
                    self.counts[key] = self.counts.get(key, 0) + 1

    def count(self, kind=None, mark=None):
        self.drain()
        with self.lock:
            return sum(n for (k, m), n in self.counts.items()
                       if (kind is None or k == kind) and (mark is None or m == mark))

    def send(self, kind, server, data):
        self.sockets[kind].sendto(data, server)


class callee:
    """Extension 41: registers, answers every INVITE with the kinds offered
    at its own ports, and sends its media while told to."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(CALLEE_SIP)
        self.media = endpoint_media("127.0.0.1", CALLEE_PORTS)
        self.server_media = {}
        self.sending = set()
        self.bye_time = None
        self.call_id = ""
        self.stop = False
        self.answered = threading.Event()
        self.register()
        threading.Thread(target=self.serve, daemon=True).start()
        threading.Thread(target=self.send_media, daemon=True).start()

    def register(self):
        call_id = "%x@callee" % random.getrandbits(64)
        authorization = []
        for cseq in (1, 2):
            lines = ["REGISTER sip:%s SIP/2.0" % DOMAIN,
                     "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%x;rport" % (CALLEE_SIP + (random.getrandbits(48),)),
                     "Max-Forwards: 70", "From: <sip:41@%s>;tag=r41" % DOMAIN, "To: <sip:41@%s>" % DOMAIN,
                     "Call-ID: " + call_id, "CSeq: %d REGISTER" % cseq,
                     "Contact: <sip:41@%s:%d>" % CALLEE_SIP, "Expires: 300"] + authorization + ["Content-Length: 0"]
            self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), SERVER)
            self.sock.settimeout(5)
            while True:
                first, headers, _ = parse(self.sock.recvfrom(65535)[0])
                if first.startswith("SIP/2.0") and int(first.split()[1]) >= 200:
                    break
            status = int(first.split()[1])
            if status == 200:
                return
            challenge = header(headers, "www-authenticate")
            realm, nonce = auth_param(challenge, "realm"), auth_param(challenge, "nonce")
            uri = "sip:%s" % DOMAIN
            response = md5("%s:%s:00000001:c41:auth:%s" % (md5("41:%s:%s" % (realm, PASSWORD_41)), nonce,
                                                          md5("REGISTER:" + uri)))
            authorization = ['Authorization: Digest username="41",realm="%s",nonce="%s",uri="%s",response="%s",'
                             'algorithm=MD5,qop=auth,nc=00000001,cnonce="c41"' % (realm, nonce, uri, response)]
        raise SystemExit("41 did not register: %d" % status)

    def reply(self, headers, status, body="", to_tag=""):
        lines = ["SIP/2.0 %s" % status]
        for name in ("via", "from", "to", "call-id", "cseq"):
            for key, value in headers:
                if key == name:
                    if name == "to" and to_tag and ";tag=" not in value:
                        value += ";tag=" + to_tag
                    lines.append("%s: %s" % (name, value))
        lines.append("Contact: <sip:41@%s:%d>" % CALLEE_SIP)
        if body:
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body))
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), SERVER)

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                data, _ = self.sock.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            first, headers, body = parse(data)
            method = first.split(" ")[0]
            if method == "INVITE":
                if header(headers, "call-id") != self.call_id:
                    self.call_id = header(headers, "call-id")
                    self.bye_time = None
                offered = media_ports(body)
                self.server_media = offered
                kinds = [k for k in ("audio", "video", "image") if k in offered]
                self.reply(headers, "200 OK", description(kinds, CALLEE_PORTS), "t41")
                self.answered.set()
            elif method == "BYE":
                # Retransmitted BYEs of earlier calls are answered too.
                if header(headers, "call-id") == self.call_id and self.bye_time is None:
                    self.bye_time = time.monotonic()
                    self.sending = set()
                self.reply(headers, "200 OK")
            elif method not in ("ACK", "SIP/2.0"):
                self.reply(headers, "200 OK")

    def send_media(self):
        sequence = 1
        while not self.stop:
            for kind in list(self.sending):
                if kind in self.server_media:
                    self.media.send(kind, self.server_media[kind],
                                    packet(kind, 0x41414141, sequence, CALLEE_MARK))
            sequence += 1
            self.media.drain()
            time.sleep(0.02)


class caller_party:
    def __init__(self):
        self.phone = phone()
        self.media = endpoint_media(CALLER_ADDRESS, CALLER_PORTS)
        self.sequence = {kind: 1000 for kind in CALLER_PORTS}

    def call(self, kinds):
        status, _, body = self.phone.transaction("INVITE", body=description(kinds, CALLER_PORTS))
        if status != 200:
            raise SystemExit("call not answered: %d" % status)
        return media_ports(body)

    def send(self, kind, server, count):
        for _ in range(count):
            self.media.send(kind, server[kind], packet(kind, 0x40404040, self.sequence[kind], CALLER_MARK))
            self.sequence[kind] += 1
            self.media.drain()
            time.sleep(0.02)


def wait_for(condition, bound):
    end = time.monotonic() + bound
    while not condition() and time.monotonic() < end:
        time.sleep(0.02)


def run_zrtp(out, party, answerer, forger):
    server = party.call(["audio"])
    hello = (struct.pack("!BBHI", 0x10, 0, 1, 0x5A525450) + struct.pack("!I", 0x66666666) +
             struct.pack("!HH", 0x505A, 0x1D) + b"Hello   1.10" + bytes(80))
    forger.send("audio", server["audio"], hello)
    # The callee's 50 packets, before the caller has sent any.
    for sequence in range(1, 51):
        answerer.media.send("audio", answerer.server_media["audio"], packet("audio", 0x41414141, sequence,
                                                                           CALLEE_MARK))
        time.sleep(0.02)
    wait_for(lambda: party.media.count("audio", CALLEE_MARK) + forger.count() >= 45, 5.0)
    out.write("zrtp|%d|%d\n" % (forger.count(), party.media.count("audio", CALLEE_MARK)))
    out.flush()
    hang_up(party, answerer)


def hang_up(party, answerer):
    """The caller's BYE, and the server's BYE to the callee answered."""
    party.phone.bye()
    wait_for(lambda: answerer.bye_time is not None, 5.0)


def run_stray(out, party, answerer, forger, bound):
    server = party.call(["audio"])
    answerer.sending = {"audio"}
    party.send("audio", server, 50)
    answerer.sending = set()
    stopped = time.monotonic()
    server_bye = None
    sock = party.phone.sock
    sock.settimeout(0.05)
    next_stray = stopped
    while time.monotonic() - stopped < bound and server_bye is None and answerer.bye_time is None:
        if time.monotonic() >= next_stray:
            for target in (server["audio"], answerer.server_media["audio"]):
                forger.sockets["audio"].sendto(b"stray-12byte", target)
            next_stray += 1.0
        forger.drain()
        try:
            data, _ = sock.recvfrom(65535)
        except (socket.timeout, OSError):
            continue
        first, headers, _ = parse(data)
        if first.startswith("BYE "):
            # Retransmitted BYEs of earlier calls are answered too.
            if header(headers, "call-id") == party.phone.call_id:
                server_bye = time.monotonic()
            party.phone.answer(data)
    ended = server_bye or answerer.bye_time
    out.write("stray|%.1f|%d\n" % ((ended - stopped) if ended else 0, forger.count()))
    out.flush()


def main():
    mode = sys.argv[1]
    answerer = callee()
    party = caller_party()
    forger = endpoint_media(FORGER_ADDRESS, CALLER_PORTS)
    if mode == "zrtp":
        run_zrtp(sys.stdout, party, answerer, forger)
    elif mode == "stray":
        run_stray(sys.stdout, party, answerer, forger, float(sys.argv[2]))
    answerer.stop = True


if __name__ == "__main__":
    main()
