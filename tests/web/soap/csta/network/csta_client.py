#!/usr/bin/env python3
"""A CSTA client over the web ports, written for the tests with the standard
library only: frames of two zero bytes, the whole frame's length (16 bits,
most significant byte first), four bytes of invoke id and one XML document,
over plain TCP or TLS. Every XML document received is checked with
xmllint --noout.

Run as a script it plays one scenario against a started server and prints
one line per finding; it exits 1 at the first finding that is wrong.
  basics PORT TLS          sessions, the session gate, device list, framing
  trusted PORT             requests of a trusted peer without a login
  driven PORT USER PASSWORD COMMAND_FILE
                           a session that sends the requests the test appends
                           to the command file and prints every frame it
                           receives (answers and events) as one JSON line
"""
import json
import re
import socket
import ssl
import subprocess
import sys
import time

NS4 = "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
NS_SESSION = "http://www.ecma-international.org/standards/ecma-354/appl_session"


def frame(invoke_id, xml):
    body = invoke_id + xml.encode("utf-8")
    return b"\0\0" + (len(body) + 4).to_bytes(2, "big") + body


class CstaClient:
    def __init__(self, port, use_tls=False):
        raw = socket.create_connection(("127.0.0.1", port), timeout=20)
        if use_tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            # The server's default certificate is its own, self-signed.
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            raw = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.sock = raw
        self.buffer = b""

    def send(self, invoke_id, xml):
        self.sock.sendall(frame(invoke_id, xml))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, count, deadline):
        while len(self.buffer) < count:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return False
            if not data:
                raise EOFError("connection closed")
            self.buffer += data
        return True

    def read(self, seconds=20):
        """The next frame as (invoke id, xml text); None after seconds."""
        deadline = time.monotonic() + seconds
        if not self._fill(4, deadline):
            return None
        if self.buffer[:2] != b"\0\0":
            raise ValueError("frame does not start with two zero bytes: %r" % self.buffer[:8])
        length = int.from_bytes(self.buffer[2:4], "big")
        if not self._fill(length, deadline):
            return None
        data, self.buffer = self.buffer[:length], self.buffer[length:]
        xml = data[8:].decode("utf-8")
        check_xml(xml)
        return data[4:8], xml

    def closed_within(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if not self._fill(len(self.buffer) + 1, deadline):
                    return False
            except (EOFError, ConnectionResetError):
                return True
        return False

    def start_session(self, user, password, domain="pbx.example.test", invoke=b"0001", duration=""):
        requested = "<requestedSessionDuration>%s</requestedSessionDuration>" % duration if duration else ""
        self.send(invoke, '<?xml version="1.0" encoding="UTF-8"?><StartApplicationSession xmlns="%s">'
                  "<applicationInfo><applicationID>test client</applicationID><applicationSpecificInfo>"
                  "<sessionLoginInfo><userName>%s</userName><password>%s</password><domain>%s</domain>"
                  "</sessionLoginInfo></applicationSpecificInfo></applicationInfo>"
                  "<requestedProtocolVersions><protocolVersion>%s</protocolVersion></requestedProtocolVersions>"
                  "%s</StartApplicationSession>" % (NS_SESSION, user, password, domain, NS4, requested))
        return self.read()


def check_xml(xml):
    result = subprocess.run(["xmllint", "--noout", "-"], input=xml.encode("utf-8"), capture_output=True)
    if result.returncode != 0:
        fail("xmllint refuses %r: %s" % (xml, result.stderr.decode(errors="replace")))


def element(xml, name):
    found = re.search(r"<%s>([^<]*)</%s>" % (name, name), xml)
    return found.group(1) if found else None


def root(xml):
    found = re.search(r"<([A-Za-z]+)[ >/]", xml[xml.find("?>") + 2:] if xml.startswith("<?") else xml)
    return found.group(1) if found else ""


def fail(text):
    print("FAIL " + text, flush=True)
    sys.exit(1)


def expect(condition, text):
    if not condition:
        fail(text)
    print("ok " + text, flush=True)


def basics(port, use_tls):
    client = CstaClient(port, use_tls)
    # The session gate: nothing before the login.
    client.send(b"0007", '<MakeCall xmlns="%s"><callingDevice>40</callingDevice>'
                '<calledDirectoryNumber>41</calledDirectoryNumber></MakeCall>' % NS4)
    invoke, xml = client.read()
    expect(invoke == b"0007" and element(xml, "operation") == "invalidSessionID",
           "a request before the login is answered invalidSessionID with its invoke id")

    started = time.monotonic()
    invoke, xml = client.start_session("40", "wrong-password", invoke=b"\x01\x02ab")
    held = time.monotonic() - started
    expect(invoke == b"\x01\x02ab" and element(xml, "operation") == "serverResourcesBusy",
           "a wrong web password is answered serverResourcesBusy with its invoke id")
    expect(held >= 4.0, "the refusal comes after the hold (%.1f s)" % held)
    invoke, xml = client.start_session("40", "web40-pw", invoke=b"0002")
    session = element(xml, "sessionID") or ""
    expect(invoke == b"0002" and root(xml) == "StartApplicationSessionPosResponse" and
           re.fullmatch(r"[0-9a-z]{20}", session) is not None,
           "the web password opens a session with a 20-character id")
    expect(element(xml, "actualProtocolVersion") == NS4, "the session speaks edition 4")

    client.send(b"0042", '<GetSwitchingFunctionDevices xmlns="%s"/>' % NS4)
    invoke, answer = client.read()
    cross_ref = element(answer, "serviceCrossRefID")
    expect(invoke == b"0042" and root(answer) == "GetSwitchingFunctionDevicesResponse" and cross_ref,
           "GetSwitchingFunctionDevices is answered with its invoke id")
    invoke, devices = client.read()
    expect(invoke == b"9999" and root(devices) == "SwitchingFunctionDevices" and
           element(devices, "serviceCrossRefID") == cross_ref and element(devices, "lastSegment") == "true",
           "the device list follows with invoke id 9999 and the same cross-reference id")
    expect(re.findall(r"<deviceID>([^<]*)</deviceID>", devices) == ["40@pbx.example.test", "41@pbx.example.test", "42@pbx.example.test"],
           "the device list names the own domain's extensions in order")

    # Two frames in one write, answered in order.
    client.send_raw(frame(b"0101", '<GetCSTAFeatures xmlns="%s"/>' % NS4) +
                    frame(b"0102", '<csta:getswitchingfunctioncaps xmlns:csta="%s"/>' % NS4))
    first, second = client.read(), client.read()
    expect(first[0] == b"0101" and root(first[1]) == "GetCSTAFeaturesResponse" and
           second[0] == b"0102" and root(second[1]) == "GetSwitchingFunctionCapsResponse",
           "two frames of one write are answered in order")

    client.send(b"0103", '<GetSpeakerMute xmlns="%s"/>' % NS4)
    invoke, xml = client.read()
    expect(invoke == b"0103" and element(xml, "operation") == "serviceNotSupported",
           "an unknown request is answered serviceNotSupported")

    # Another client's session can neither be stopped nor refreshed here.
    other = CstaClient(port, use_tls)
    _, xml = other.start_session("41", "web41-pw", invoke=b"0201")
    other_session = element(xml, "sessionID")
    client.send(b"0104", '<StopApplicationSession xmlns="%s"><sessionID>%s</sessionID></StopApplicationSession>'
                % (NS_SESSION, other_session))
    _, xml = client.read()
    expect(element(xml, "operation") == "invalidSessionID", "another client's session is not stopped")
    other.send(b"0202", '<GetCSTAFeatures xmlns="%s"/>' % NS4)
    _, xml = other.read()
    expect(root(xml) == "GetCSTAFeaturesResponse", "the other client's session still answers")

    client.send(b"0105", '<StopApplicationSession xmlns="%s"><sessionID>%s</sessionID></StopApplicationSession>'
                % (NS_SESSION, session))
    _, xml = client.read()
    expect(root(xml) == "StopApplicationSessionPosResponse", "the client stops its own session")
    client.send(b"0106", '<GetCSTAFeatures xmlns="%s"/>' % NS4)
    _, xml = client.read()
    expect(element(xml, "operation") == "invalidSessionID", "after the stop the gate refuses again")

    # A length below the frame's own head cannot be framed past.
    other.send_raw(b"\0\0\0\x05abcd<x/>")
    expect(other.closed_within(5), "a frame length below 8 closes the connection")


def driven(port, user, password, command_file):
    """Sends what the test appends to the command file ("SEND " and one XML
    document a line; "QUIT" ends) and prints every frame received."""
    client = CstaClient(port)
    _, xml = client.start_session(user, password)
    if root(xml) != "StartApplicationSessionPosResponse":
        fail("no session: " + xml)
    print(json.dumps({"invoke": "0001", "root": root(xml), "xml": xml}), flush=True)
    done = 0
    sent = 1
    while True:
        with open(command_file) as commands:
            lines = commands.read().split("\n")
        # Only whole lines count: the test may be writing the last one.
        for line in lines[done:len(lines) - 1]:
            done += 1
            if line == "QUIT":
                return
            if line.startswith("SEND "):
                sent += 1
                client.send(b"%04d" % sent, line[5:])
        message = client.read(0.1)
        while message is not None:
            invoke, xml = message
            print(json.dumps({"invoke": invoke.decode(errors="replace"), "root": root(xml),
                              "error": element(xml, "operation"), "callID": element(xml, "callID"),
                              "info": element(xml, "localConnectionInfo"), "xml": xml}), flush=True)
            message = client.read(0.05)


def trusted(port):
    """A peer of setting csta_trusted_ip (41 from loopback) without a login."""
    client = CstaClient(port)
    client.send(b"0301", '<GetCSTAFeatures xmlns="%s"/>' % NS4)
    invoke, xml = client.read()
    expect(invoke == b"0301" and root(xml) == "GetCSTAFeaturesResponse",
           "a trusted peer is answered without a login")
    client.send(b"0302", '<SetDoNotDisturb xmlns="%s"><device>41@pbx.example.test</device>'
                '<doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>' % NS4)
    _, xml = client.read()
    expect(root(xml) == "SetDoNotDisturbResponse", "the trusted peer acts for its configured account")
    client.send(b"0303", '<SetDoNotDisturb xmlns="%s"><device>40@pbx.example.test</device>'
                '<doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>' % NS4)
    _, xml = client.read()
    expect(element(xml, "operation") == "invalidDeviceID", "and for no other account")


if __name__ == "__main__":
    scenario = sys.argv[1]
    if scenario == "basics":
        basics(int(sys.argv[2]), sys.argv[3] == "tls")
    elif scenario == "trusted":
        trusted(int(sys.argv[2]))
    elif scenario == "driven":
        driven(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        fail("unknown scenario " + scenario)
