#!/usr/bin/env python3
"""An existing extension's numbers and picture from its account page: a
further number typed into its numbers field rings the extension when a
phone calls it, a number another account has is refused beside the field
and changes nothing, and a PNG picture uploaded on the page is what a
phone's SOAP user information request gets back, byte for byte, and what
the page shows until its delete control removes it; a fixed address added
on the page is listed with the extension's phones.
"""
import base64
import os
import re
import socket
import struct
import subprocess
import sys
import time
import zlib

import admin_walk
import feature_walk
from admin_walk import element_text, fill, walk_failed
from started_server import wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wiring"))
import sip_text  # noqa: E402 (the raw SIP helpers of the wiring peers)
from walk_extension import extension_page, incoming_calls, save  # noqa: E402

# The number 201 gets besides its own; 200 is the other extension, whose
# number the page must refuse to give 201.
ALIAS = "7701"


def step_numbers(walk, context):
    """201 gets a further number on its page; 200 calls that number and 201
    rings. 200's own number typed into 201's list is refused beside the
    field and 201 keeps the numbers it had."""
    level = "admin"
    address = extension_page(walk, level, "201")
    context.phone_pages.append((address, "extension_201_numbers"))
    if feature_walk.value_of(walk, "ext_aliases") != "201":
        raise walk_failed("201's numbers field reads %r" % feature_walk.value_of(walk, "ext_aliases"))
    fill(walk, "ext_aliases", "201 " + ALIAS)
    save(walk, level, "save_numbers")
    if "Saved." not in element_text(walk, "write_done"):
        raise walk_failed("saving 201's numbers told %r" % element_text(walk, "write_done"))
    walk.open(address, level)
    if feature_walk.value_of(walk, "ext_aliases") != "201 " + ALIAS:
        raise walk_failed("201's numbers read %r when opened again" % feature_walk.value_of(walk, "ext_aliases"))

    admin_walk.start_phone(context, 0)
    admin_walk.start_phone(context, 1)
    before = incoming_calls(context, "201", "200")
    admin_walk.phone_command(0, "dial", ALIAS)
    if not wait_until(lambda: incoming_calls(context, "201", "200") > before, 20, 0.2):
        raise walk_failed("a call from 200 to %s did not ring 201" % ALIAS)
    admin_walk.phone_command(0, "hangup")

    fill(walk, "ext_aliases", "201 %s 200" % ALIAS)
    save(walk, level, "save_numbers")
    walk.shoot("admin_extension_number_refused")
    note = element_text(walk, "refused_aliases")
    if "belongs to another account" not in note:
        raise walk_failed("the taken number was not refused beside the field: %r" % note)
    walk.open(address, level)
    if feature_walk.value_of(walk, "ext_aliases") != "201 " + ALIAS:
        raise walk_failed("after the refusal 201's numbers read %r" % feature_walk.value_of(walk, "ext_aliases"))

    # A device that cannot register gets a fixed address on the same page.
    fill(walk, "reg_contact", "sip:door@127.0.0.1:5199")
    save(walk, level, "add_contact")
    shown = admin_walk.page_shows(walk, address, level, "registration_table", ["127.0.0.1:5199"])
    return "201 got the number %s on its page and a call from 200 to it rang 201; 200 was refused beside " \
           "the field (%r) and 201 kept its numbers; a fixed address was added to its phones (%r)" % (
               ALIAS, note, shown[:120])


def png_image(width, height):
    """A small true-colour PNG, its pixels a pattern of the size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(channel for x in range(width)
                                   for channel in (x * 10 % 256, y * 15 % 256, (x + y) * 5 % 256))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class SipPhone:
    """A phone of raw SIP over UDP: registers with Digest, sends a MESSAGE
    and takes the MESSAGEs the exchange sends it, each answered 200."""

    def __init__(self, domain, extension, password, port):
        self.domain = domain
        self.extension = extension
        self.password = password
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.local = ("127.0.0.1", port)
        self.server = ("127.0.0.1", 5060)
        self.tag = os.urandom(4).hex()
        self.received = []

    def close(self):
        self.sock.close()

    def request(self, method, uri, call_id, cseq, extra, body=b"", content_type=""):
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s;rport" % (self.local + (os.urandom(6).hex(),)),
                 "Max-Forwards: 70",
                 "From: <sip:%s@%s>;tag=%s" % (self.extension, self.domain, self.tag),
                 "To: <sip:%s@%s>" % (self.extension, self.domain),
                 "Call-ID: " + call_id,
                 "CSeq: %d %s" % (cseq, method),
                 "Contact: <sip:%s@%s:%d>" % ((self.extension,) + self.local)]
        if content_type:
            lines.append("Content-Type: " + content_type)
        lines += extra + ["Content-Length: %d" % len(body)]
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode() + body, self.server)

    def serve(self, data):
        """Answers a request of the exchange 200; keeps it."""
        start, headers, body = sip_text.parse(data)
        if start.startswith("SIP/2.0"):
            return start, headers, body
        self.received.append((start, headers, body))
        answer = ["SIP/2.0 200 OK"] + ["%s: %s" % (name, value) for name, value in headers
                                        if name in ("via", "from", "to", "call-id", "cseq")]
        self.sock.sendto(("\r\n".join(answer) + "\r\nContent-Length: 0\r\n\r\n").encode(), self.server)
        return None

    def final_answer(self, call_id, cseq, method, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                break
            answer = self.serve(data)
            if answer is None:
                continue
            start, headers, _ = answer
            if sip_text.header(headers, "call-id") != call_id or sip_text.header(headers, "cseq") != "%d %s" % (
                    cseq, method):
                continue
            code = int(start.split()[1])
            if code >= 200:
                return code, headers
        return 0, []

    def register(self):
        uri = "sip:" + self.domain
        call_id = os.urandom(8).hex() + "@walk"
        extra = ["Expires: 120"]
        for cseq in (1, 2):
            self.request("REGISTER", uri, call_id, cseq, extra)
            code, headers = self.final_answer(call_id, cseq, "REGISTER")
            if code not in (401, 407):
                return code
            challenge = sip_text.header(headers, "www-authenticate" if code == 401 else "proxy-authenticate")
            realm, nonce = sip_text.auth_param(challenge, "realm"), sip_text.auth_param(challenge, "nonce")
            cnonce = os.urandom(4).hex()
            ha1 = sip_text.md5("%s:%s:%s" % (self.extension, realm, self.password))
            ha2 = sip_text.md5("REGISTER:" + uri)
            response = sip_text.md5("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2))
            extra = ["Expires: 120",
                     '%s: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                     'qop=auth,nc=00000001,cnonce="%s"' % ("Authorization" if code == 401 else "Proxy-Authorization",
                                                         self.extension, realm, nonce, uri, response, cnonce)]
        return code

    def soap(self, envelope):
        call_id = os.urandom(8).hex() + "@walk"
        self.request("MESSAGE", "sip:%s@%s" % (self.extension, self.domain), call_id, 1, [], envelope.encode(),
                     "application/soap+xml")
        return self.final_answer(call_id, 1, "MESSAGE")[0]

    def wait_for_message(self, content_type, seconds=15):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for start, headers, body in self.received:
                if start.startswith("MESSAGE ") and sip_text.header(headers, "content-type").startswith(content_type):
                    return body
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                break
            self.serve(data)
        return None


USER_INFORMATION = ('<?xml version="1.0" encoding="UTF-8"?>'
                    '<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body>'
                    '<m:GetUserInformation xmlns:m="urn:walk"><m:user>%s</m:user></m:GetUserInformation>'
                    '</soap:Body></soap:Envelope>')


def soap_picture(context, user):
    """200's phone asks for the card of user by SOAP over MESSAGE; the
    picture of the answer, decoded."""
    phone = SipPhone(context.domain, "200", dict(context.phones)["200"], 5150)
    try:
        code = phone.register()
        if code != 200:
            raise walk_failed("the SOAP phone's REGISTER was answered %d" % code)
        code = phone.soap(USER_INFORMATION % user)
        if code != 200:
            raise walk_failed("the SOAP MESSAGE was answered %d" % code)
        body = phone.wait_for_message("application/soap+xml")
    finally:
        phone.close()
    if body is None:
        raise walk_failed("no SOAP answer came to the asking phone")
    if "<m:User>%s</m:User>" % user not in body:
        raise walk_failed("the SOAP answer is not %s's card: %r" % (user, body[:600]))
    found = re.search(r'<m:Picture encoding="base64">(.*?)</m:Picture>', body, re.S)
    if not found:
        raise walk_failed("the SOAP answer has no picture: %r" % body[:600])
    return base64.b64decode("".join(found.group(1).split()))


def fetched(context, path):
    """The status, content type and bytes of a file of the web server."""
    result = subprocess.run(["curl", "-s", "--max-time", "20", "-H", "Host: " + context.domain,
                             "-w", "\n%{http_code} %{content_type}",
                             "http://127.0.0.1:%d/%s" % (context.server.http_port, path)],
                            capture_output=True, timeout=60)
    body, _, tail = result.stdout.rpartition(b"\n")
    status, _, kind = tail.decode(errors="replace").partition(" ")
    return body, status, kind


def step_picture(walk, context):
    """A PNG uploaded on 201's page: the page shows it, the web server hands
    it out as a PNG, 200's phone reads it by SOAP byte for byte; the delete
    control removes it."""
    from selenium.webdriver.common.by import By
    level = "admin"
    address = extension_page(walk, level, "201")
    picture = png_image(24, 16)
    path = os.path.join(context.folder, "portrait.png")
    with open(path, "wb") as f:
        f.write(picture)
    if walk.driver.find_elements(By.ID, "delete_picture"):
        raise walk_failed("201's page offers to delete a picture it does not have")
    walk.driver.find_element(By.ID, "ext_picture_file").send_keys(path)
    save(walk, level, "upload_picture")
    walk.open(address, level)
    walk.driver.find_element(By.ID, "ext_picture").location_once_scrolled_into_view
    walk.shoot("admin_extension_picture")
    shown = walk.driver.find_element(By.CSS_SELECTOR, "#picture_shown img")
    source = shown.get_attribute("src")
    if not re.search(r"/images/extensions\d+\.png$", source or ""):
        raise walk_failed("201's page shows the picture %r" % source)
    if not walk.driver.execute_script("return arguments[0].complete && arguments[0].naturalWidth", shown) == 24:
        raise walk_failed("the browser did not load the picture %s" % source)
    image_path = source.split("/", 3)[3]
    body, status, kind = fetched(context, image_path)
    if status != "200" or kind != "image/png" or body != picture:
        raise walk_failed("the web server hands out %s as %s %s" % (image_path, status, kind))
    got = soap_picture(context, "201")
    if got != picture:
        raise walk_failed("SOAP gave %d bytes back, not the %d uploaded" % (len(got), len(picture)))

    save(walk, level, "delete_picture")
    walk.open(address, level)
    if walk.driver.find_elements(By.ID, "delete_picture") or not walk.driver.find_elements(By.ID, "picture_empty"):
        raise walk_failed("201's page still shows a picture after its delete")
    if soap_picture(context, "201") != b"":
        raise walk_failed("SOAP still hands out 201's deleted picture")
    return "a %d-byte PNG uploaded on 201's page was shown there, served as image/png and read back by SOAP " \
           "byte for byte; its delete control removed it" % len(picture)


if __name__ == "__main__":
    feature_walk.main("account_numbers", [
        ("201 is reached by a number given on its page", step_numbers),
        ("201's picture from its page is read by SOAP", step_picture),
    ])
