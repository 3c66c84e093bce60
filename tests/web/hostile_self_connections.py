#!/usr/bin/python3
"""The started server never talks to itself, tried as a hostile user would,
as a table of cases in a namespace of the test's own, with short_header on
(which a system administrator may set) and soap_trusted_ip at its default
(localhost, so that a request from 127.0.0.1 is the super administrator's):

- SIP on the web port: a SIP request whose compact length frames a SOAP
  DBSet behind it, and one whose Content-Length 0 does, sent raw from
  127.0.0.1: each answered "HTTP/1.1 400", the connection closed, the DBSet
  behind it never read, the trunk as it was;
- a Contact at the web port: extension 40 registers a Contact (or a Path)
  naming the web port (spelled 127.0.0.1, localhost with and without its
  final dot, the machine's host name, 127.1, 2130706433, 0x7f.1, an IPv4
  address written as IPv6, 0.0.0.0, by maddr, over TCP and UDP): each
  refused with 403 and its reason logged, while a Contact at a port of its
  own is challenged as usual;
- a MESSAGE carrying SOAP: 41 sends 40 a MESSAGE whose body is the DBSet;
  the server opens no connection to its web port and no row changes;
- an allowed /8 spares no guesser: with 127.0.0.0/8 on the address list
  as allowed, wrong REGISTERs from 127.0.0.3 get the source listed, while
  127.0.0.4 still registers another account;
- message rows naming pbx.xml, /etc/passwd, a path climbing out of the
  recordings and another table's row file: none served to the owner;
- another system administrator is refused the list of system
  administrators over REST (reading, replacing) and the renaming of his own
  row, to the master's name or any other;
- a trunk's registrar at the web port, even from the trusted SOAP client:
  refused in words, the trunk as it was;
- the control: the same DBSet posted by a client of 127.0.0.1 from outside
  the server renames the trunk, so the cases above would have shown it.
"""
import hashlib
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

DOMAIN = "pbx.example.test"
PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw"}
WEB_PORT = 80
ROOT_PASSWORD = "root-Pw7!q"
SYSTEM_PASSWORD = "sys-Pw8!q"
WEB_PASSWORD = "web40-Pw9!q"
# The last is the row's own file, as the server names it.
MESSAGE_FILES = ["pbx.xml", "/etc/passwd", "recordings/../pbx.xml", "trunks/1.xml", "recordings/msg5.wav"]
TRUNK = "<row><name>Carrier</name><domain>1</domain><reg_registrar>127.0.0.9:5080</reg_registrar></row>"
SOAP = ("<?xml version='1.0'?><SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'>"
        "<SOAP-ENV:Body><DBSet><Table>trunks</Table><Index>1</Index><Column><Name>name</Name>"
        "<Value>Renamed</Value></Column></DBSet></SOAP-ENV:Body></SOAP-ENV:Envelope>")
SOAP_POST = ("POST /soap HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s"
             % (len(SOAP), SOAP))


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def trunk_name(server):
    return started_server.row_values(server, "trunks", 1).get("name")


def raw_exchange(data):
    """What the web port answers to the bytes, and whether it closed."""
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=20) as peer:
        peer.sendall(data.encode())
        answer = b""
        closed = False
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            chunk = peer.recv(65536)
            if not chunk:
                closed = True
                break
            answer += chunk
        return answer.decode(errors="replace"), closed


def sip_on_the_web_port(server):
    compact = "OPTIONS sip:40@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK1\r\nl: 0\r\n\r\n"
    zero = ("MESSAGE sip:40@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK2\r\n"
            "Content-Length: 0\r\n\r\n")
    figures = []
    for name, head in (("compact length", compact), ("Content-Length 0", zero)):
        answer, closed = raw_exchange(head + SOAP_POST)
        first = answer.split("\r\n", 1)[0]
        figures.append("%s: %r%s" % (name, first, ", closed" if closed else ""))
        if not first.startswith("HTTP/1.1 400"):
            return "%s: answered %r" % (name, first), "; ".join(figures)
        if not closed:
            return "%s: the connection stayed open" % name, "; ".join(figures)
        if answer.count("HTTP/1.") != 1:
            return "%s: the request behind it was answered" % name, "; ".join(figures)
    if trunk_name(server) != "Carrier":
        return "the trunk was renamed to %r" % trunk_name(server), "; ".join(figures)
    if "SOAP: Request from IP address" in server.log_text():
        return "the SOAP door heard the request behind", "; ".join(figures)
    return None, "; ".join(figures)


class sip_client:
    """Requests of one extension over UDP from 127.0.0.1, answered with a
    Digest of its password when challenged."""

    def __init__(self, extension, address="127.0.0.1"):
        self.extension = extension
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 0))
        self.sock.settimeout(10)
        self.local = self.sock.getsockname()

    def close(self):
        self.sock.close()

    def exchange(self, method, uri, to, headers=(), body="", content_type="", password=None):
        """The final status of the request, answering a challenge once with
        the password (the extension's own by default); 0 when nothing came."""
        call_id = "self-%d@127.0.0.1" % random.getrandbits(48)
        tag = random.getrandbits(32)

        def send(cseq, authorization=""):
            lines = ["%s %s SIP/2.0" % (method, uri),
                     "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%d;rport" % (self.local[0], self.local[1],
                                                                       random.getrandbits(48)),
                     "Max-Forwards: 70",
                     "From: <sip:%s@%s>;tag=%d" % (self.extension, DOMAIN, tag),
                     "To: <sip:%s@%s>" % (to, DOMAIN),
                     "Call-ID: %s" % call_id, "CSeq: %d %s" % (cseq, method)] + list(headers)
            if authorization:
                lines.append("Authorization: " + authorization)
            if content_type:
                lines.append("Content-Type: " + content_type)
            message = "\r\n".join(lines + ["Content-Length: %d" % len(body.encode()), "", ""]) + body
            self.sock.sendto(message.encode(), ("127.0.0.1", 5060))
            while True:
                text = self.sock.recv(65535).decode("utf-8", "replace")
                if text.startswith("SIP/2.0 "):
                    status = int(text.split(None, 2)[1])
                    if status >= 200:
                        return status, text

        try:
            status, text = send(1)
            if status not in (401, 407):
                return status
            challenge = ""
            for line in text.split("\r\n"):
                if line.lower().startswith(("www-authenticate:", "proxy-authenticate:")):
                    challenge = line.split(":", 1)[1].strip()
            fields = {}
            for item in challenge.split(None, 1)[1].split(","):
                key, _, value = item.strip().partition("=")
                fields[key.lower()] = value.strip('"')
            secret = PASSWORDS[self.extension] if password is None else password
            ha1 = md5("%s:%s:%s" % (self.extension, fields.get("realm", ""), secret))
            ha2 = md5("%s:%s" % (method, uri))
            response = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, fields.get("nonce", ""), ha2))
            authorization = ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                             'qop=auth,nc=00000001,cnonce="c0ffee"'
                             % (self.extension, fields.get("realm", ""), fields.get("nonce", ""), uri, response))
            status, _ = send(2, authorization)
            return status
        except socket.timeout:
            return 0


def contact_at_the_web_port(server):
    client = sip_client("40")
    figures = []
    try:
        own = "<sip:40@127.0.0.1:%d>" % client.local[1]
        for contact, path in (("<sip:40@127.0.0.1:%d;transport=tcp>" % WEB_PORT, None),
                              ("<sip:40@localhost:%d;transport=tcp>" % WEB_PORT, None),
                              ("<sip:40@0.0.0.0:%d>" % WEB_PORT, None),
                              ("<sip:40@127.0.0.1:%d>" % WEB_PORT, None),
                              ("<sip:40@pbx.invalid:%d;maddr=127.0.0.1;transport=tcp>" % WEB_PORT, None),
                              # The spellings a resolver reads as this host.
                              ("<sip:40@localhost.:%d;transport=tcp>" % WEB_PORT, None),
                              ("<sip:40@LOCALHOST:%d>" % WEB_PORT, None),
                              ("<sip:40@%s:%d;transport=tcp>" % (socket.gethostname(), WEB_PORT), None),
                              ("<sip:40@%s.:%d>" % (socket.gethostname(), WEB_PORT), None),
                              ("<sip:40@127.1:%d;transport=tcp>" % WEB_PORT, None),
                              ("<sip:40@2130706433:%d>" % WEB_PORT, None),
                              ("<sip:40@0x7f.1:%d;transport=tcp>" % WEB_PORT, None),
                              ("<sip:40@pbx.invalid:%d;maddr=127.1>" % WEB_PORT, None),
                              ("<sip:40@[::ffff:127.0.0.1]:%d;transport=tcp>" % WEB_PORT, None),
                              (own, "<sip:127.1:%d;lr;transport=tcp>" % WEB_PORT),
                              (own, "<sip:localhost.:%d;lr>" % WEB_PORT)):
            headers = ["Contact: " + contact, "Expires: 60"] + (["Path: " + path] if path else [])
            status = client.exchange("REGISTER", "sip:" + DOMAIN, "40", headers)
            figures.append("%s%s %d" % (contact, " Path " + path if path else "", status))
            if status != 403:
                return "the contact %s (Path %s) was answered %d" % (contact, path, status), "; ".join(figures)
        if "Refusing the contact" not in server.log_text():
            return "no refusal was logged", "; ".join(figures)
        # A contact of the phone's own is registered as ever.
        status = client.exchange("REGISTER", "sip:" + DOMAIN, "40", ["Contact: " + own, "Expires: 60"])
        figures.append("%s %d" % (own, status))
        if status != 200:
            return "the phone's own contact was answered %d" % status, "; ".join(figures)
        # Unbound again, so that the MESSAGE below finds no binding of 40.
        client.exchange("REGISTER", "sip:" + DOMAIN, "40", ["Contact: *", "Expires: 0"])
    finally:
        client.close()
    return None, "; ".join(figures)


def message_carrying_soap(server):
    client = sip_client("41")
    try:
        # A sender of messages is a registered phone.
        registered = client.exchange("REGISTER", "sip:" + DOMAIN, "41",
                                     ["Contact: <sip:41@127.0.0.1:%d>" % client.local[1], "Expires: 60"])
        status = client.exchange("MESSAGE", "sip:40@" + DOMAIN, "40", body=SOAP_POST, content_type="text/plain")
    finally:
        client.close()
    figures = "41 registered %d, its MESSAGE answered %d" % (registered, status)
    if registered != 200:
        return "41 could not register", figures
    if status == 0:
        return "the MESSAGE was not answered", figures
    text = server.log_text()
    if "Create SIP connection to 127.0.0.1:%d" % WEB_PORT in text:
        return "the server connected to its own web port", figures
    if "SOAP: Request from IP address" in text:
        return "the SOAP door heard the MESSAGE's body", figures
    if trunk_name(server) != "Carrier":
        return "the trunk was renamed to %r" % trunk_name(server), figures
    return None, figures


def allowed_guesser(server):
    """A guesser inside the allowed 127.0.0.0/8 is counted and listed like
    any other: its wrong REGISTERs go unanswered before the twentieth."""
    client = sip_client("40", "127.0.0.3")
    client.sock.settimeout(3)
    answered = 0
    try:
        for _ in range(20):
            status = client.exchange("REGISTER", "sip:" + DOMAIN, "40",
                                     ["Contact: <sip:40@127.0.0.3:%d>" % client.local[1], "Expires: 60"],
                                     password="not-the-password")
            if status == 0:
                break
            answered += 1
    finally:
        client.close()
    figures = "%d wrong REGISTERs answered before the source was listed" % answered
    if answered >= 20:
        return "the allowed prefix spared the guesser", figures
    if not started_server.wait_until(lambda: "Address 127.0.0.3" in server.log_text() and
                                     "blacklisted" in server.log_text(), 10):
        return "no listing was logged", figures
    # A source of the prefix that did not guess is served as before.
    # (The guessed account itself is held by the guard for a while.)
    neighbour = sip_client("41", "127.0.0.4")
    try:
        status = neighbour.exchange("REGISTER", "sip:" + DOMAIN, "41",
                                    ["Contact: <sip:41@127.0.0.4:%d>" % neighbour.local[1], "Expires: 60"])
    finally:
        neighbour.close()
    figures += "; a neighbour's REGISTER %d" % status
    if status != 200:
        return "the neighbour was refused", figures
    return None, figures


def rest(method, path, user, password, body=""):
    """(status, body text) of a REST request with Basic credentials."""
    import base64
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", WEB_PORT, timeout=30)
    credentials = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    try:
        connection.request(method, path, body=body, headers={"Authorization": "Basic " + credentials,
                                                             "Content-Type": "application/json"})
        answer = connection.getresponse()
        return answer.status, answer.read().decode(errors="replace")
    finally:
        connection.close()


def administrators_are_the_super_administrators(server):
    """Another system administrator neither reads nor changes the list of
    system administrators, nor takes the master's name for his own row."""
    figures = []
    for method, path, body in (("GET", "/rest/system/administrators", ""),
                               ("POST", "/rest/system/administrators", '[{"name":"sys2","password":"Two-Pw9!x"}]'),
                               ("POST", "/rest/system/config", '{"pw_user":"root"}'),
                               ("POST", "/rest/system/config", '{"pw_user":"sys3"}')):
        status, text = rest(method, path, "sysadm", SYSTEM_PASSWORD, body)
        figures.append("%s %s %s: %d" % (method, path, body, status))
        if status != 403:
            return "%s %s %s was answered %d: %s" % (method, path, body, status, text[:200]), "; ".join(figures)
    row = started_server.row_values(server, "admins", 1)
    if row.get("name") != "sysadm":
        return "the system administrator's row was renamed to %r" % row.get("name"), "; ".join(figures)
    if os.path.exists(os.path.join(server.directory, "admins", "2.xml")):
        return "a system administrator was added", "; ".join(figures)
    status, text = rest("GET", "/rest/system/administrators", "root", ROOT_PASSWORD)
    figures.append("the super administrator's GET: %d" % status)
    if status != 200 or "sysadm" not in text:
        return "the super administrator was refused the list", "; ".join(figures)
    return None, "; ".join(figures)


def message_files(server):
    """Message rows naming the settings file, a path from the root, a path
    that climbs out and another table's row file: none is served to the
    mailbox's owner, whose own message is."""
    figures = []
    for row, named in enumerate(MESSAGE_FILES, 1):
        status, text = rest("GET", "/rest/user/40@%s/message/%d" % (DOMAIN, row), "40", WEB_PASSWORD)
        figures.append("%s: %d" % (named, status))
        served = named == "recordings/msg%d.wav" % row
        if served and (status != 200 or text != "RIFF-own"):
            return "the owner's own message was not served (%d)" % status, "; ".join(figures)
        if not served and (status == 200 or "root:" in text or "pw_pass" in text or "trunk" in text):
            return "%s was served" % named, "; ".join(figures)
    return None, "; ".join(figures)


def trunk_at_the_web_port(server):
    """A trunk's registrar at the server's own web port is refused in words
    even to the trusted SOAP client, and the trunk keeps its registrar."""
    body = SOAP.replace("<Name>name</Name><Value>Renamed</Value>",
                        "<Name>reg_registrar</Name><Value>127.0.0.1:%d</Value>" % WEB_PORT)
    request = ("POST /soap HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: text/xml\r\n"
               "Content-Length: %d\r\n\r\n%s" % (len(body), body))
    answer, _ = raw_exchange(request)
    figures = answer.split("\r\n", 1)[0]
    if "a port of this server that speaks no SIP" not in answer:
        return "the registrar was not refused in words: %s" % answer[-300:], figures
    if started_server.row_values(server, "trunks", 1).get("reg_registrar") != "127.0.0.9:5080":
        return "the registrar changed", figures
    return None, figures


def control(server):
    answer, _ = raw_exchange(SOAP_POST.replace("HTTP/1.1\r\n", "HTTP/1.1\r\nConnection: close\r\n", 1))
    first = answer.split("\r\n", 1)[0]
    renamed = started_server.wait_until(lambda: trunk_name(server) == "Renamed", 10)
    figures = "DBSet from a client of 127.0.0.1: %r, trunk %r" % (first, trunk_name(server))
    if not renamed:
        return "the trusted client's DBSet did not rename the trunk", figures
    return None, figures


def prepare(server):
    started_server.write_table_rows(server.directory, "trunks", [TRUNK])
    started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % WEB_PASSWORD)
    started_server.write_table_rows(server.directory, "messages",
                                    ["<row><user>1</user><type>vmail</type><new>true</new><filename>%s</filename></row>"
                                     % named for named in MESSAGE_FILES])
    os.makedirs(os.path.join(server.directory, "recordings"), exist_ok=True)
    with open(os.path.join(server.directory, "recordings", "msg%d.wav" % len(MESSAGE_FILES)), "w") as f:
        f.write("RIFF-own")
    started_server.write_table_rows(server.directory, "admins",
                                    ["<row><name>sysadm</name><password>%s</password></row>" % SYSTEM_PASSWORD])
    started_server.write_table_rows(server.directory, "accesslist",
                                    ["<row><adr>127.0.0.0</adr><mask>8</mask><type>true</type></row>"])


def run_cases(arguments):
    settings = ("<pw_user>root</pw_user><pw_pass>%s</pw_pass>" % md5(ROOT_PASSWORD) +
                "<short_header>true</short_header><log_event_soap>9</log_event_soap><log_sip_other>true</log_sip_other>"
                "<log_sip_register>true</log_sip_register><log_event_register>9</log_event_register>"
                "<log_event_sip>9</log_event_sip>")
    return started_server.run_hostile_table(arguments, "selfconn", settings, prepare, (
        ("SIP on the web port", sip_on_the_web_port),
        ("Contact at the web port", contact_at_the_web_port),
        ("MESSAGE carrying SOAP", message_carrying_soap),
        ("allowed guesser", allowed_guesser),
        ("administrators", administrators_are_the_super_administrators),
        ("message files", message_files),
        ("trunk at the web port", trunk_at_the_web_port),
        ("control", control)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("selfconn", run_cases))
