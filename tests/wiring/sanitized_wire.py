#!/usr/bin/python3
"""A vantrel built with AddressSanitizer and UBSan (errors fatal), started in
a namespace of the test's own and attacked over the wire on one group of its
faces; the run fails on any report of a sanitizer in its output, on a server
that stops answering, and on a stop by SIGTERM that does not end cleanly
(a leak found at the stop ends it with status 23).

The inputs are the fuzz corpora of the parsers behind each face (fuzz/corpus/,
where the inputs that once found a fault are kept too) sent as a peer sends
them, and a bounded sample of hostile traffic:

  web       each WebSocket frame of the corpus written in the same write as a
            handshake without a session, while another web connection is
            open; the same behind a pipelined request and behind a chunked
            body; CSTA frames of the corpus; pages, REST and SOAP with and
            without credentials, among them a credit of nineteen digits from
            the system administrator and from a trusted SOAP client.
  media     SIP over UDP, TCP and TLS (the RFC 4475 torture messages, REGISTER
            and INVITE with and without credentials), then a call from 40 to
            41 whose media port gets a normal stream, timestamps that jump by
            half their range (0, 0x80000000, 0, 0x80000000), a new source,
            RTCP reports of every kind with lengths that lie, and the STUN
            corpus.
  services  the LDAP corpus on the LDAP port, the TFTP corpus's datagrams on
            the TFTP port, the SNMP corpus raw and wrapped in a request with
            the community of the corpus.

Without a sanitizer build (--vantrel empty) the test skips (77), and fails
in CI.
"""
import argparse
import base64
import json
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
sys.path.insert(0, HERE)
import started_server  # noqa: E402
from sip_text import answer_to, auth_param, header, md5, parse, sdp  # noqa: E402

DOMAIN = "pbx.example.test"
ROOT_PASS = "root-Pw-5521"
PASSWORD = {"40": "secret40-Xq", "41": "secret41-Zw"}
SERVER_SIP = ("127.0.0.1", 5060)
REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: AddressSanitizer",
           "SUMMARY: UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")


def corpus(folder, name):
    """The files of one corpus, in a fixed order, as bytes."""
    path = os.path.join(folder, name)
    return [(entry, open(os.path.join(path, entry), "rb").read()) for entry in sorted(os.listdir(path))
            if os.path.isfile(os.path.join(path, entry))]


def drain(peer, seconds):
    """What the peer sent until it closed or was silent for the time."""
    peer.settimeout(seconds)
    data = b""
    try:
        while True:
            chunk = peer.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def send_stream(port, data, seconds=1.0):
    """Sends the bytes on a new TCP connection; what came back."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as peer:
            peer.sendall(data)
            return drain(peer, seconds)
    except OSError:
        return b""


def send_datagram(port, data, seconds=0.2):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer:
        peer.sendto(data, ("127.0.0.1", port))
        peer.settimeout(seconds)
        try:
            return peer.recv(65536)
        except OSError:
            return b""


class attack:
    """The server, the log's sanitizer reports and the checks after each
    group of inputs."""

    def __init__(self, server):
        self.server = server
        self.faults = []

    def reports(self):
        text = self.server.log_text()
        return [line for line in text.splitlines() if any(mark in line for mark in REPORTS)]

    def answers(self):
        """The web port answers a page request within a bound the
        sanitizer's slower pace leaves room for."""
        def answered():
            try:
                status, _, _ = self.server.get("/welcome.htm")
                return status > 0
            except OSError:
                return False
        return self.server.process.poll() is None and started_server.wait_until(answered, 20, 0.2)

    def check(self, stage, sent):
        reports = self.reports()
        alive = self.answers()
        print("%-28s %4d inputs: %s" % (stage, sent, "ok" if alive and not reports else
                                         "FAULT (%s)" % ("sanitizer report" if reports else "no answer")),
              flush=True)
        if reports:
            self.faults.append("%s: %s" % (stage, reports[0]))
        elif not alive:
            self.faults.append("%s: the server stopped answering" % stage)
        return not self.faults


# The web face.

def handshake(key="dGhlIHNhbXBsZSBub25jZQ=="):
    return ("GET /websocket HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n" % key).encode()


def idle_connection(port):
    """A keep-alive web connection that has had its answer and stays open."""
    peer = socket.create_connection(("127.0.0.1", port), timeout=10)
    peer.sendall(b"GET /welcome.htm HTTP/1.1\r\nHost: localhost\r\n\r\n")
    peer.settimeout(10)
    try:
        peer.recv(65536)
    except OSError:
        pass
    return peer


def rest(method, path, who=None, body=None, content_type="application/json"):
    head = "%s %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n" % (method, path, DOMAIN)
    if who:
        head += "Authorization: Basic %s\r\n" % base64.b64encode(("%s:%s" % who).encode()).decode()
    data = (body or "").encode()
    if body is not None:
        head += "Content-Type: %s\r\nContent-Length: %d\r\n" % (content_type, len(data))
    return send_stream(80, (head + "\r\n").encode() + data, 5.0)


def soap_envelope(inner):
    return ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
            "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>" % inner)


def web_face(run, arguments):
    frames = corpus(arguments.corpus, "websocket_frame")
    other = idle_connection(80)
    try:
        upgraded = 0
        for _, data in frames:
            # The reader's split byte first; the rest is what a client sends.
            upgraded += send_stream(80, handshake() + data[1:]).startswith(b"HTTP/1.1 101")
        if not run.check("websocket behind upgrade", len(frames)):
            return
        print("%-28s %4d upgrades answered 101" % ("", upgraded), flush=True)
        if upgraded == 0:
            run.faults.append("no upgrade was answered: the frames never reached their reader")
            return
        chunked = (b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                   b"Content-Type: application/x-www-form-urlencoded\r\n\r\n5\r\na=1&b\r\n0\r\n\r\n")
        pipelined = b"GET /welcome.htm HTTP/1.1\r\nHost: localhost\r\n\r\n"
        for _, data in frames:
            send_stream(80, pipelined + handshake() + data[1:])
            send_stream(80, chunked + handshake() + data[1:])
        if not run.check("websocket behind requests", 2 * len(frames)):
            return
    finally:
        other.close()

    csta = corpus(arguments.corpus, "csta_frame")
    for _, data in csta:
        send_stream(80, data[1:])
        # The same frames cut at the reader's split point, in two writes.
        split = data[0] % max(1, len(data) - 1) + 1
        try:
            with socket.create_connection(("127.0.0.1", 80), timeout=10) as peer:
                peer.sendall(data[1:split])
                time.sleep(0.05)
                peer.sendall(data[split:])
                drain(peer, 0.5)
        except OSError:
            pass
    if not run.check("csta frames", 2 * len(csta)):
        return

    root = ("root", ROOT_PASS)
    cookie, _ = run.server.log_in("root", ROOT_PASS)
    pages = ["/", "/welcome.htm", "/login.htm", "/dom_accounts.htm?domain=1", "/reg_status.htm",
             "/welcome.htm?" + "a=" + "9" * 40, "/%", "/%00", "/" + "x" * 4000, "/../../etc/passwd",
             "/dom_accounts.htm?domain=99999999999999999999", "/rest/system/status"]
    sent = 0
    for path in pages:
        for who in (None, cookie):
            try:
                run.server.get(path, cookie=who)
            except OSError:
                pass
            sent += 1
    if not run.check("pages", sent):
        return

    amounts = ["9999999999999999999", "999999999999999999", "99999999999999999999.999999", "1" + "0" * 30,
               "0.0000000000000000001", "-9223372036854775808", "2.50"]
    sent = 0
    for amount in amounts:
        body = json.dumps({"parameters": [{"name": "credit", "value": amount}]})
        rest("POST", "/rest/domain/%s/room/40/checkin" % DOMAIN, root, body)
        rest("POST", "/rest/domain/%s/room/40/checkin" % DOMAIN, ("40", "wrong"), body)
        inner = "<AddCredit><Extension>40</Extension><Domain>%s</Domain><Amount>%s</Amount></AddCredit>" % (
            DOMAIN, amount)
        rest("POST", "/soap", None, soap_envelope(inner), "text/xml")
        sent += 3
    for path in ("/rest/domain/%s/user_settings/40" % DOMAIN, "/rest/domain/%s/user_settings/99999999999" % DOMAIN,
                 "/rest/domain/missing.example.test/user_settings/40", "/rest/system/settings"):
        for who in (None, root, ("40", PASSWORD["40"])):
            rest("GET", path, who)
            rest("POST", path, who, '{"credit": "9999999999999999999", "dnd": true, "x": [' + "[" * 200 + "]")
            sent += 2
    inner = "<GetAccounts><Domain>%s</Domain><Start>99999999999</Start><Count>-1</Count></GetAccounts>" % DOMAIN
    rest("POST", "/soap", None, soap_envelope(inner), "text/xml")
    rest("POST", "/soap", None, soap_envelope("<" * 300), "text/xml")
    sent += 2
    run.check("rest and soap", sent)


# The media face.

class phone:
    """An extension on a UDP socket of its own: registers, answers the
    server's INVITEs with its media address, calls, and answers every other
    request with 200."""

    def __init__(self, user, port, media_port):
        self.user = user
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = port
        self.media_port = media_port
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 0
        self.call_id = ""
        self.answers = {}
        self.offered_media = None
        self.lock = threading.Lock()
        self.stopped = False
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        self.sock.settimeout(0.2)
        while not self.stopped:
            try:
                data, _ = self.sock.recvfrom(65535)
            except OSError:
                continue
            first, headers, body = parse(data)
            if first.startswith("SIP/2.0"):
                with self.lock:
                    self.answers.setdefault(header(headers, "cseq"), []).append((first, headers, body))
                continue
            method = first.split(" ")[0]
            if method == "ACK":
                continue
            if method == "INVITE":
                for line in body.split("\r\n"):
                    if line.startswith("m=audio "):
                        self.offered_media = ("127.0.0.1", int(line.split()[1]))
                self.sock.sendto(answer_to(headers, "200 OK", self.tag,
                                           "Contact: <sip:%s@127.0.0.1:%d>\r\nContent-Type: application/sdp" %
                                           (self.user, self.port), sdp("127.0.0.1", self.media_port)), SERVER_SIP)
            else:
                self.sock.sendto(answer_to(headers, "200 OK", self.tag), SERVER_SIP)

    def send(self, method, uri, to, extra=(), body=""):
        self.cseq += 1
        self.branch = "z9hG4bK%x" % random.getrandbits(48)
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (self.port, self.branch),
                 "Max-Forwards: 70",
                 "From: <sip:%s@%s>;tag=%s" % (self.user, DOMAIN, self.tag),
                 "To: %s" % to, "Call-ID: %s" % self.call_id, "CSeq: %d %s" % (self.cseq, method),
                 "Contact: <sip:%s@127.0.0.1:%d>" % (self.user, self.port)] + list(extra)
        if body:
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body))
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), SERVER_SIP)

    def final(self, method, seconds=15):
        key = "%d %s" % (self.cseq, method)
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            with self.lock:
                for first, headers, body in self.answers.get(key, []):
                    status = int(first.split(" ")[1])
                    if status >= 200:
                        return status, headers, body
            time.sleep(0.02)
        return 0, [], ""

    def ack(self, uri, to, status):
        branch = self.branch if status >= 300 else "z9hG4bK%x" % random.getrandbits(48)
        lines = ["ACK %s SIP/2.0" % uri, "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (self.port, branch),
                 "Max-Forwards: 70", "From: <sip:%s@%s>;tag=%s" % (self.user, DOMAIN, self.tag), "To: %s" % to,
                 "Call-ID: %s" % self.call_id, "CSeq: %d ACK" % self.cseq, "Content-Length: 0"]
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), SERVER_SIP)

    def transaction(self, method, uri, to, body="", password=None, extra=(), new_call=False):
        """A request; a challenge is answered once with the password given
        (none: the challenge is the answer). (status, headers, body)."""
        if new_call or not self.call_id:
            self.call_id = "%x@127.0.0.1" % random.getrandbits(64)
        self.send(method, uri, to, extra, body)
        status, headers, answer = self.final(method)
        if status in (401, 407) and password is not None:
            if method == "INVITE":
                self.ack(uri, to, status)
            challenge = header(headers, "www-authenticate" if status == 401 else "proxy-authenticate")
            realm, nonce = auth_param(challenge, "realm"), auth_param(challenge, "nonce")
            ha1 = md5("%s:%s:%s" % (self.user, realm, password))
            response = md5("%s:%s:00000001:0a4f113b:auth:%s" % (ha1, nonce, md5("%s:%s" % (method, uri))))
            name = "Authorization" if status == 401 else "Proxy-Authorization"
            auth = ('%s: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                    'qop=auth,nc=00000001,cnonce="0a4f113b"' % (name, self.user, realm, nonce, uri, response))
            self.send(method, uri, to, list(extra) + [auth], body)
            status, headers, answer = self.final(method)
        if method == "INVITE" and status:
            self.ack(uri, header(headers, "to") if status < 300 else to, status)
        return status, headers, answer

    def register(self, password):
        uri = "sip:%s" % DOMAIN
        return self.transaction("REGISTER", uri, "<sip:%s@%s>" % (self.user, DOMAIN), password=password,
                                extra=("Expires: 300",), new_call=True)[0]

    def close(self):
        self.stopped = True
        self.reader.join()
        self.sock.close()


def rtp(sequence, timestamp, ssrc, payload=b"\xd5" * 160, marker=False):
    return struct.pack("!BBHII", 0x80, (0x80 if marker else 0) | 8, sequence & 0xFFFF, timestamp & 0xFFFFFFFF,
                       ssrc) + payload


def rtcp_packets(ssrc, server_ssrc):
    """Sender and receiver reports, extended reports and other packets,
    sound and with lengths that lie."""
    sr = struct.pack("!BBHIIIIII", 0x81, 200, 12, ssrc, 0xE0000000, 0, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF) + \
        struct.pack("!IIIIII", server_ssrc, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    rr = struct.pack("!BBHI", 0x81, 201, 7, ssrc) + struct.pack("!IIIIII", server_ssrc, 0x80FFFFFF, 0x7FFFFFFF,
                                                                 0x80000000, 0, 0xFFFFFFFF)
    rrtr = struct.pack("!BBHII", 4, 0, 2, 0xFFFFFFFF, 0xFFFFFFFF)
    dlrr = struct.pack("!BBHIII", 5, 0, 3, server_ssrc, 0xFFFFFFFF, 0xFFFFFFFF)
    voip = struct.pack("!BBHI", 7, 0, 8, server_ssrc) + bytes([255] * 28)
    lying = struct.pack("!BBHI", 7, 0, 0xFFFF, server_ssrc)
    xr = struct.pack("!BBHI", 0x80, 207, (8 + len(rrtr) + len(dlrr) + len(voip)) // 4 - 1, ssrc) + rrtr + \
        dlrr + voip
    xr_lying = struct.pack("!BBHI", 0x80, 207, 3, ssrc) + lying
    sdes = struct.pack("!BBHI", 0x81, 202, 0xFFFF, ssrc) + b"\x01\xff" + b"x" * 20
    bye = struct.pack("!BBHI", 0x81, 203, 1, ssrc) + b"\xff"
    return [sr, rr, xr, xr_lying, sr + rr + xr, sdes, bye, b"\x80\xc8", b"\x80\xc8\xff\xff" + b"\x00" * 4,
            struct.pack("!BBH", 0x9f, 201, 0) + bytes(4)]


def media_face(run, arguments):
    sent = 0
    torture = os.path.join(arguments.data, "rfc4475")
    messages = [open(os.path.join(torture, name), "rb").read() for name in sorted(os.listdir(torture))
                if name.endswith(".dat")]
    for message in messages:
        send_datagram(5060, message, 0.05)
        send_stream(5060, message, 0.2)
        sent += 2
    # And over TLS, on the certificate the server shows for the domain.
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    handshakes = 0
    for message in messages:
        try:
            with socket.create_connection(("127.0.0.1", 5061), timeout=10) as plain, \
                    context.wrap_socket(plain, server_hostname=DOMAIN) as peer:
                handshakes += 1
                peer.sendall(message)
                drain(peer, 0.2)
        except OSError:
            pass
        sent += 1
    if not run.check("sip torture messages", sent):
        return
    if handshakes == 0:
        run.faults.append("no TLS handshake on the SIP TLS port: the messages never reached the reader")
        return

    callee = phone("41", 5090, 6400)
    caller = phone("40", 5082, 6200)
    # An account nobody made, for the wrong credentials: the guard that holds
    # a guessed account must not hold 40.
    stranger = phone("49", 5084, 6300)
    uri, to = "sip:41@%s" % DOMAIN, "<sip:41@%s>" % DOMAIN
    try:
        for who, password in ((stranger, "wrong"), (caller, None), (callee, PASSWORD["41"]),
                              (caller, PASSWORD["40"])):
            who.register(password)
        stranger.transaction("INVITE", uri, to, sdp("127.0.0.1", 6300), password="wrong", new_call=True)
        caller.transaction("INVITE", uri, to, sdp("127.0.0.1", 6200), new_call=True)
        if not run.check("sip with and without credentials", 6):
            return

        status, headers, body = caller.transaction("INVITE", uri, to, sdp("127.0.0.1", 6200),
                                                   password=PASSWORD["40"], new_call=True)
        if status != 200:
            run.faults.append("the call from 40 to 41 was answered %d" % status)
            return
        to = header(headers, "to")
        media = None
        for line in body.split("\r\n"):
            if line.startswith("m=audio "):
                media = ("127.0.0.1", int(line.split()[1]))
        media_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        media_socket.bind(("127.0.0.1", 6200))
        # The callee's media address: what the call's port takes goes on to it.
        callee_media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        callee_media.bind(("127.0.0.1", 6400))
        callee_media.setblocking(False)
        ssrc = 0x40404040
        try:
            # The callee's side sends first, so that its address has shown
            # itself and gets the caller's stream.
            if callee.offered_media:
                for i in range(10):
                    callee_media.sendto(rtp(i + 1, i * 160, 0x41414141), callee.offered_media)
            sequence = 1
            for i in range(50):
                media_socket.sendto(rtp(sequence, i * 160, ssrc), media)
                sequence += 1
                time.sleep(0.005)
            # Timestamps half their range apart, twice; then the stream goes
            # on from the new base, a new source starts, and one more jump.
            for timestamp in (0, 0x80000000, 0, 0x80000000, 0x80000000 + 160, 0x80000000 + 320):
                media_socket.sendto(rtp(sequence, timestamp, ssrc), media)
                sequence += 1
                time.sleep(0.005)
            for i in range(20):
                media_socket.sendto(rtp(7000 + i, 0x7FFFFF00 + i * 160, 0x51515151), media)
                time.sleep(0.005)
            for timestamp in (0xFFFFFFFF, 0, 0x7FFFFFFF, 0x80000001):
                media_socket.sendto(rtp(7100, timestamp, 0x51515151), media)
            sent = 50 + 6 + 20 + 4
            if not run.check("rtp with jumping timestamps", sent):
                return
            relayed = []

            def heard():
                try:
                    while True:
                        relayed.append(callee_media.recv(2048))
                except OSError:
                    return bool(relayed)
            started_server.wait_until(heard, 5, 0.05)
            relayed = len(relayed)
            print("%-28s %4d packets reached the callee" % ("", relayed), flush=True)
            if relayed == 0:
                run.faults.append("no packet of the stream reached the callee: the call's port never took it")
                return
            # The server's own source, named by the reports that answer it.
            server_ssrc = 0
            media_socket.settimeout(1)
            try:
                heard = media_socket.recv(2048)
                if len(heard) >= 12:
                    server_ssrc = struct.unpack("!I", heard[8:12])[0]
            except OSError:
                pass
            rtcp_port = (media[0], media[1] + 1)
            packets = rtcp_packets(0x51515151, server_ssrc)
            for packet in packets:
                media_socket.sendto(packet, rtcp_port)
                media_socket.sendto(packet, media)
            stun = corpus(arguments.corpus, "stun")
            for _, data in stun:
                media_socket.sendto(data, media)
            for i in range(10):
                media_socket.sendto(rtp(7200 + i, 0x7FFFFF00 + (20 + i) * 160, 0x51515151), media)
            if not run.check("rtcp and stun to the call", 2 * len(packets) + len(stun) + 10):
                return
        finally:
            media_socket.close()
            callee_media.close()
        caller.transaction("BYE", uri, to)
        run.check("the call's end", 1)
    finally:
        for who in (caller, callee, stranger):
            who.close()


# The services face.

def tlv(tag, value):
    if len(value) < 128:
        return bytes([tag, len(value)]) + value
    length = len(value).to_bytes((len(value).bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + value


def services_face(run, arguments):
    ldap = corpus(arguments.corpus, "ldap_message")
    answered = 0
    for _, data in ldap:
        answered += bool(send_stream(2345, data[1:], 0.5))
        answered += bool(send_stream(2345, data, 0.5))
    if not run.check("ldap messages", 2 * len(ldap)):
        return
    if answered == 0:
        run.faults.append("no LDAP message was answered: the port never read them")
        return

    tftp = corpus(arguments.corpus, "tftp")
    sent = answered = 0
    for _, data in tftp:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as peer, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
            peer.settimeout(0.3)
            transfer = ("127.0.0.1", 69)
            at = 0
            while at + 2 <= len(data):
                length = int.from_bytes(data[at:at + 2], "big")
                datagram = data[at + 2:at + 2 + (length & 0x7FFF)]
                at += 2 + (length & 0x7FFF)
                (other if length & 0x8000 else peer).sendto(datagram, transfer)
                sent += 1
                try:
                    _, source = peer.recvfrom(65536)
                    transfer = source
                    answered += 1
                except OSError:
                    pass
    if not run.check("tftp datagrams", sent):
        return
    if answered == 0:
        run.faults.append("no TFTP datagram was answered: the port never read them")
        return

    snmp = corpus(arguments.corpus, "snmp")
    zero = tlv(0x02, b"\x00")
    answered = 0
    for _, data in snmp:
        answered += bool(send_datagram(161, data))
        pdu = tlv(0xA0, tlv(0x02, b"\x01") + zero + zero + tlv(0x30, data))
        answered += bool(send_datagram(161, tlv(0x30, zero + tlv(0x04, b"public") + pdu)))
    if run.check("snmp requests", 2 * len(snmp)) and answered == 0:
        run.faults.append("no SNMP request was answered: the agent never read them")


FACES = {"web": web_face, "media": media_face, "services": services_face}


def run_face(arguments):
    folder = started_server.temporary_folder(os.path.join(os.getcwd(), "sanitized_wire"))
    # Stream connections unpaced: each input comes on a connection of its own.
    settings = ("<pw_user>root</pw_user><pw_pass>%s</pw_pass><soap_trusted_ip>127.0.0.1</soap_trusted_ip>"
                "<snmp_trusted_ip>127.0.0.1</snmp_trusted_ip><ip_snmp_community>public</ip_snmp_community>"
                "<tftp_write>false</tftp_write><sip_rate>0</sip_rate>"
                % started_server.md5_hex(ROOT_PASS))
    server = started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    # Errors of either sanitizer end the process, and its reports stay in
    # the server's log; a leak found at the stop ends it with status 23.
    os.environ["ASAN_OPTIONS"] = "halt_on_error=1:detect_leaks=1:exitcode=66:allocator_may_return_null=1"
    os.environ["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1"
    # A sanitizer build starts several times slower than a Release one.
    if not server.start() and not started_server.wait_until(
            lambda: server.process.poll() is None and server.listening(), 90, 0.2):
        print(server.log_text()[-20000:])
        return ["the server did not start"]
    run = attack(server)
    try:
        FACES[arguments.face](run, arguments)
    finally:
        status = None
        if server.process.poll() is None:
            server.process.send_signal(15)
            try:
                status = server.process.wait(120)
            except Exception:
                server.process.kill()
                server.process.wait()
        else:
            status = server.process.returncode
    reports = run.reports()
    if reports and not run.faults:
        run.faults.append("at the stop: %s" % reports[0])
    if status != 0 and not run.faults:
        run.faults.append("the stop by SIGTERM ended with status %s" % status)
    print("stopped with status %s" % status, flush=True)
    if run.faults:
        print(server.log_text()[-30000:])
    return run.faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", default="")
    parser.add_argument("--builtin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--face", choices=sorted(FACES), required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    return started_server.sanitized_main(arguments, "no sanitizer build of vantrel (scripts/test makes it in "
                                         "build-sanitize)", "wire-" + arguments.face, run_face)


if __name__ == "__main__":
    sys.exit(main())
