#!/usr/bin/env python3
"""Guessing one account's password from 40 addresses at six login faces of
the running server: the REST session login, the web login form, SIP
REGISTER with Digest, the call-state script request of click-to-call, an
LDAP simple bind and a phone's Basic credentials for its provisioning file.
The server runs in a network namespace of the test's own; the 40 sources
are loopback addresses 127.0.1.1 to 127.0.1.40 added to its lo. The wrong
guesses, spread over the addresses and the faces, hold the account after
login_guess_limit of them and every guesser's address after its first
guess during that hold. From an address that never guessed, the right
password is then taken, after the wrong answers' wait, at every face that
holds its answer back, and refused at SIP, which answers at once, until the
hold (login_hold_seconds, small here) has passed; the guessers' right
password is refused at every face. Prints the figures.
Exit status 0 when every expectation holds, 1 otherwise, 77 when a peer
is missing outside CI."""

import argparse
import base64
import hashlib
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import started_server  # noqa: E402

ACCOUNT = "40"
DOMAIN = "pbx.example.test"
HOST = "localhost"  # an alias of the domain: the web faces name it by Host
WEB_PASSWORD = "web40-Lp7q"
SIP_PASSWORD = "secret40-Xq"
GUESSERS = 40
# Long enough for three rounds of guesses whose web answers are held back
# five seconds each, and the checks of the right password after them.
HOLD_SECONDS = 60
FRESH = "127.0.1.41"  # never guesses
LDAP_PORT = 2345
PNP = ('<?xml version="1.0"?>\r\n<plug-and-play>\r\n'
       '  <file name="p.cfg" encoding="plain">\r\n'
       '    <pattern mac="2">p-############.cfg</pattern><protocol>tftp,http</protocol>\r\n'
       '  </file>\r\n</plug-and-play>\r\n')


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def http_request(source, port, method, path, body="", headers=None):
    """(status, headers, body text) of one request sent from the source address."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    fields = {"Host": HOST}
    fields.update(headers or {})
    try:
        connection.request(method, path, body=body.encode() if body else None, headers=fields)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def rest_login(source, port, password):
    """True when the REST session login with the password's MD5 started a session."""
    body = json.dumps({"name": "auth", "value": "%s %s" % (ACCOUNT, md5(password))})
    status, _, text = http_request(source, port, "POST", "/rest/system/session", body,
                                   {"Content-Type": "application/json"})
    return status == 200 and len(text.strip().strip('"')) > 0


def form_login(source, port, password):
    """True when the login form sent the browser to the user's landing page."""
    _, headers, _ = http_request(source, port, "GET", "/welcome.htm")
    visitor = headers.get("Set-Cookie", "").split(";")[0]
    body = "login_account=%s&login_password=%s" % (ACCOUNT, password)
    _, headers, _ = http_request(source, port, "POST", "/login.htm", body,
                                 {"Cookie": visitor, "Content-Type": "application/x-www-form-urlencoded"})
    return headers.get("Location", "") == "/usr_index.htm"


def call_state(source, port, password):
    """True when the call-state request took the account's web password."""
    status, _, _ = http_request(source, port, "GET", "/call_state.htm?domain=%s&user=%s&password=%s" %
                                (DOMAIN, ACCOUNT, password))
    return status == 200


def ldap_element(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def ldap_bind(source, password):
    """True when a simple bind of the account with the password succeeded
    (resultCode 0 in the BindResponse)."""
    name = "cn=%s,dc=%s" % (ACCOUNT, DOMAIN)
    bind = ldap_element(0x60, ldap_element(0x02, b"\x03") + ldap_element(0x04, name.encode()) +
                        ldap_element(0x80, password.encode()))
    message = ldap_element(0x30, ldap_element(0x02, b"\x01") + bind)
    with socket.create_connection(("127.0.0.1", LDAP_PORT), timeout=60, source_address=(source, 0)) as peer:
        peer.sendall(message)
        answer = b""
        while len(answer) < 2 or len(answer) < 2 + answer[1]:
            chunk = peer.recv(4096)
            if not chunk:
                return False
            answer += chunk
    # 30 len 02 01 01 61 len 0a 01 <code>
    at = answer.find(b"\x61")
    return at > 0 and answer[at + 2:at + 4] == b"\x0a\x01" and answer[at + 4] == 0


def provisioning_file(source, port, password):
    """True when a phone's provisioning file was served for the account's
    Basic credentials."""
    credentials = base64.b64encode(("%s:%s" % (ACCOUNT, password)).encode()).decode()
    status, _, text = http_request(source, port, "GET", "/prov/p-0011223344%02x.cfg" % random.getrandbits(8), "",
                                   {"Authorization": "Basic " + credentials, "User-Agent": "test-phone"})
    return status == 200 and "account.1.password" in text


def auth_parameter(value, name):
    for item in value.split(None, 1)[1].split(","):
        key, _, text = item.strip().partition("=")
        if key.lower() == name:
            return text.strip('"')
    return ""


def sip_register(source, port, password):
    """The final status of a REGISTER answered with a Digest made with the
    password: 200 when it passed, 403 when refused, 0 when nothing came."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((source, 0))
    sock.settimeout(10)
    local = sock.getsockname()
    call_id = "guess-%d@%s" % (random.getrandbits(48), source)
    uri = "sip:%s" % DOMAIN

    def request(cseq, authorization=""):
        lines = ["REGISTER %s SIP/2.0" % uri,
                 "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%d;rport" % (local[0], local[1], random.getrandbits(48)),
                 "Max-Forwards: 70",
                 "From: <sip:%s@%s>;tag=%d" % (ACCOUNT, DOMAIN, random.getrandbits(32)),
                 "To: <sip:%s@%s>" % (ACCOUNT, DOMAIN),
                 "Call-ID: %s" % call_id, "CSeq: %d REGISTER" % cseq,
                 "Contact: <sip:%s@%s:%d>" % (ACCOUNT, local[0], local[1]), "Expires: 60"]
        if authorization:
            lines.append("Authorization: " + authorization)
        sock.sendto(("\r\n".join(lines + ["Content-Length: 0", "", ""])).encode(), ("127.0.0.1", port))
        while True:
            text = sock.recv(65535).decode("utf-8", "replace")
            status = int(text.split(None, 2)[1])
            if status >= 200:
                return status, text

    try:
        status, text = request(1)
        if status != 401:
            return status
        challenge = ""
        for line in text.split("\r\n"):
            if line.lower().startswith("www-authenticate:"):
                challenge = line.split(":", 1)[1].strip()
        realm, nonce = auth_parameter(challenge, "realm"), auth_parameter(challenge, "nonce")
        ha1 = md5("%s:%s:%s" % (ACCOUNT, realm, password))
        ha2 = md5("REGISTER:%s" % uri)
        response = md5("%s:%s:00000001:c0ffee:auth:%s" % (ha1, nonce, ha2))
        authorization = ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                         'qop=auth,nc=00000001,cnonce="c0ffee"' % (ACCOUNT, realm, nonce, uri, response))
        status, _ = request(2, authorization)
        return status
    except socket.timeout:
        return 0
    finally:
        sock.close()


def inside(arguments):
    ip = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip"
    for n in range(1, GUESSERS + 2):
        subprocess.run([ip, "addr", "add", "127.0.1.%d/32" % n, "dev", "lo"], check=True)
    folder = tempfile.mkdtemp(prefix="vantrel-guess-")
    settings = ("<pw_pass>%s</pw_pass><login_guess_limit>5</login_guess_limit>"
                "<login_hold_seconds>%d</login_hold_seconds><login_hold_longest>%d</login_hold_longest>"
                "<blacklist_attempts>1000</blacklist_attempts>" % (md5("admin-pw-9"), HOLD_SECONDS, HOLD_SECONDS * 4))
    server = started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % WEB_PASSWORD)
    # A phone file for the provisioning face: served to the account whose
    # credentials the phone sends.
    os.makedirs(os.path.join(server.directory, "html"), exist_ok=True)
    with open(os.path.join(server.directory, "html", "pnp.xml"), "w", encoding="utf-8") as f:
        f.write(PNP)
    with open(os.path.join(server.directory, "html", "p.cfg"), "w", encoding="utf-8") as f:
        f.write("account.1.password={password}\nmac={mac}\n")
    if not server.start():
        print(server.log_text())
        print("FAILED: the server did not start")
        return 1
    faults = []
    port = server.http_port
    faces = {
        "REST": lambda source, password: rest_login(source, port, password),
        "form": lambda source, password: form_login(source, port, password),
        "SIP": lambda source, password: sip_register(source, 5060, password) == 200,
        "call state": lambda source, password: call_state(source, port, password),
        "LDAP": ldap_bind,
        "provisioning": lambda source, password: provisioning_file(source, port, password),
    }
    try:
        # The right password works before anybody guessed.
        for name, face in faces.items():
            if not face(FRESH, WEB_PASSWORD if name != "SIP" else SIP_PASSWORD):
                faults.append("%s: the right password failed before any guess" % name)
        # 40 addresses guess at once, each at one face, three rounds.
        outcomes = {name: [] for name in faces}
        lock = threading.Lock()

        def guess(n, round_number):
            name = list(faces)[(n + round_number) % len(faces)]
            passed = faces[name]("127.0.1.%d" % n, "guess-%d-%d" % (n, round_number))
            with lock:
                outcomes[name].append(passed)

        started = time.monotonic()
        for round_number in range(3):
            threads = [threading.Thread(target=guess, args=(n, round_number)) for n in range(1, GUESSERS + 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        guessing_seconds = time.monotonic() - started
        attempts = sum(len(v) for v in outcomes.values())
        admitted = sum(sum(1 for p in v if p) for v in outcomes.values())
        print("guesses: %d from %d addresses in %.1f s (%s), admitted: %d" % (
            attempts, GUESSERS, guessing_seconds,
            ", ".join("%s %d" % (name, len(v)) for name, v in outcomes.items()), admitted))
        if admitted:
            faults.append("%d wrong guesses were admitted" % admitted)
        # The right password during the hold: from a guesser's address, and
        # from an address that never guessed.
        held_at = time.monotonic()
        during = {}

        def right_during(name, source):
            began = time.monotonic()
            admitted_now = faces[name](source, WEB_PASSWORD if name != "SIP" else SIP_PASSWORD)
            during[(name, source)] = (admitted_now, time.monotonic() - began)

        threads = [threading.Thread(target=right_during, args=(name, source))
                   for name in faces for source in (FRESH, "127.0.1.7")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print("right password checked %.1f s after the guessing began" % (time.monotonic() - started))
        for name in faces:
            fresh_in, _ = during[(name, FRESH)]
            if fresh_in != (name != "SIP"):
                faults.append("%s: the right password from a fresh address was %s during the hold" % (
                    name, "taken" if fresh_in else "refused"))
            if during[(name, "127.0.1.7")][0]:
                faults.append("%s: the right password from a guesser's address passed during the hold" % name)
        print("right password during the hold: %s" % ", ".join(
            "%s from %s %s after %.1f s" % (name, source, "admitted" if ok else "refused", seconds)
            for (name, source), (ok, seconds) in sorted(during.items())))
        # Once the hold has passed it works again at every face.
        for name, face in faces.items():
            password = WEB_PASSWORD if name != "SIP" else SIP_PASSWORD
            tries = []
            ok = started_server.wait_until(lambda: tries.append(1) or face(FRESH, password),
                                           HOLD_SECONDS * 4 + 60, 0.5)
            print("%s: right password %s after %.1f s and %d tries" % (
                name, "admitted" if ok else "still refused", time.monotonic() - held_at, len(tries)))
            if not ok:
                faults.append("%s: the right password was still refused after the hold" % name)
        hold_lines = [line for line in server.log_text().splitlines()
                      if "Logins of %s@%s held" % (ACCOUNT, DOMAIN) in line]
        holds = len([line for line in hold_lines if "Notice to the administrators" not in line])
        notices = len(hold_lines) - holds
        print("holds logged: %d, notices to the administrators: %d" % (holds, notices))
        for line in hold_lines:
            print("  " + line.strip())
        if holds != 1 or notices != 1:
            faults.append("%d holds and %d notices were logged, not one of each" % (holds, notices))
    finally:
        server.stop()
    for fault in faults:
        print("FAILED: " + fault)
    if not faults:
        started_server.shutil.rmtree(folder, ignore_errors=True)
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", required=True)
    parser.add_argument("--builtin", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        return started_server.run_inside_namespace("guess")
    return inside(arguments)


if __name__ == "__main__":
    sys.exit(main())
