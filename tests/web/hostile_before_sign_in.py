#!/usr/bin/python3
"""What a stranger gets from the started server before it has signed in, as a
table of hostile cases in a namespace of the test's own, each with its answer
and the figure measured:

- 50 connections not signed in, each announcing a 15 MiB body (the login
  form, the REST login and a page) and sending all of it: each is refused
  from its head, and the server's resident memory grows by less than 64 MB;
- 256 TFTP write requests with uploads off: each refused at once with
  ERROR 2 from the server port, no transfer opened, the memory flat;
- a made-up MAC asking for its file while an extension waits for its phone
  ("?") that another phone asked for first: no password, nothing bound;
- StartTLS with a Bind behind it in one segment: refused with protocolError,
  the connection ends, the bind not performed;
- a script with Basic credentials and no session posting a body over a
  stranger's bound: taken whole with the right password, refused from its
  head with a wrong one.
"""
import base64
import http.client
import os
import re
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

DOMAIN = "localhost"
WEB_PASS = "web40-Kx"
PHONE_PASS = "secret230-Zq"
BODY = 15 * 1024 * 1024
GROWTH_BOUND = started_server.memory_bound(64 * 1024 * 1024)
PNP = ('<?xml version="1.0"?>\r\n<plug-and-play>\r\n'
       '  <file name="p.cfg" encoding="plain">\r\n'
       '    <pattern mac="2">p-############.cfg</pattern><protocol>tftp,http</protocol>\r\n'
       '  </file>\r\n</plug-and-play>\r\n')


def resident_bytes(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def prepare(server):
    """Extension 230 waiting for its phone ("?"), the web password of 40 and
    the plug-and-play description with one file of the phone's password."""
    directory = server.directory
    started_server.add_row_columns(os.path.join(directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % WEB_PASS)
    for table, row in (("extensions", "<row><password>%s</password><mac>?</mac></row>" % PHONE_PASS),
                       ("users", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>"),
                       ("user_alias", "<row><user>3</user><domain>1</domain><name>230</name>"
                                      "<display>230</display></row>")):
        with open(os.path.join(directory, table, "3.xml"), "w", encoding="utf-8") as f:
            f.write(row)
        with open(os.path.join(directory, table, "index.txt"), "w", encoding="utf-8") as f:
            f.write("4")
    os.makedirs(os.path.join(directory, "html"), exist_ok=True)
    with open(os.path.join(directory, "html", "pnp.xml"), "w", encoding="utf-8") as f:
        f.write(PNP)
    with open(os.path.join(directory, "html", "p.cfg"), "w", encoding="utf-8") as f:
        f.write("account.1.password={password}\nmac={mac}\n")


def status_of(answer):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", answer)
    return int(match.group(1)) if match else 0


def slow_bodies(server):
    """50 connections from five addresses, each announcing BODY bytes and
    sending them in pieces in turn; (fault or None, figures)."""
    paths = ["/login.htm", "/rest/system/session", "/reg_index.htm"]
    pid = server.process.pid
    before = resident_bytes(pid)
    peers = []
    for number in range(50):
        peer = socket.socket()
        peer.bind(("127.0.0.%d" % (2 + number % 5), 0))
        peer.connect(("127.0.0.1", server.http_port))
        path = paths[number % len(paths)]
        head = ("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: %d\r\n\r\n" % (path, DOMAIN, BODY)).encode()
        peer.sendall(head)
        peer.setblocking(False)
        peers.append({"socket": peer, "sent": 0, "answer": b"", "answered_at": None, "closed": False})
    piece = b"login_account=40&login_password=" + b"x" * (65536 - 32)
    peak = before
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        busy = False
        for peer in peers:
            if peer["closed"]:
                continue
            try:
                data = peer["socket"].recv(65536)
                if data:
                    peer["answer"] += data
                    if peer["answered_at"] is None:
                        peer["answered_at"] = peer["sent"]
                elif data == b"":
                    peer["closed"] = True
                    continue
            except BlockingIOError:
                pass
            except OSError:
                peer["closed"] = True
                continue
            if peer["sent"] >= BODY:
                continue
            busy = True
            try:
                peer["sent"] += peer["socket"].send(piece[:BODY - peer["sent"]])
            except BlockingIOError:
                select.select([], [peer["socket"]], [], 0.05)
            except OSError:
                peer["closed"] = True
        peak = max(peak, resident_bytes(pid))
        if not busy:
            break
    # Every answer whole once the senders are done: wait for each.
    for peer in peers:
        if peer["closed"] or b"</html>" in peer["answer"]:
            continue
        peer["socket"].setblocking(True)
        peer["socket"].settimeout(30)
        try:
            while b"</html>" not in peer["answer"]:
                data = peer["socket"].recv(65536)
                if not data:
                    break
                peer["answer"] += data
        except OSError:
            pass
    peak = max(peak, resident_bytes(pid))
    for peer in peers:
        peer["socket"].close()
    statuses = sorted(set(status_of(peer["answer"]) for peer in peers))
    sent = sum(peer["sent"] for peer in peers)
    early = max((peer["answered_at"] or 0) for peer in peers)
    growth = peak - before
    figures = ("50 bodies of 15 MiB from 5 addresses: answers %s, %d MiB sent, the last refusal after %d KiB of "
               "its body, resident memory %d -> peak %d MB (growth %.1f MB)" %
               (statuses, sent // (1024 * 1024), early // 1024, before // 1000000, peak // 1000000,
                growth / 1000000.0))
    if statuses != [413]:
        return "not every body was refused with 413: %s" % statuses, figures
    if any(peer["answered_at"] is None for peer in peers):
        return "an answer came only after the whole body", figures
    if growth >= GROWTH_BOUND:
        return "the server grew by %d bytes" % growth, figures
    return None, figures


def tftp_writes(server):
    pid = server.process.pid
    before = resident_bytes(pid)
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.settimeout(5)
    answers = {}
    for number in range(256):
        name = "upload-%03d.bin" % number
        peer.sendto(b"\0\2" + name.encode() + b"\0octet\0", ("127.0.0.1", 69))
    deadline = time.monotonic() + 30
    while len(answers) < 256 and time.monotonic() < deadline:
        try:
            data, source = peer.recvfrom(2048)
        except socket.timeout:
            break
        answers[len(answers)] = (data, source)
    peer.close()
    after = resident_bytes(pid)
    refused = sum(1 for data, source in answers.values()
                  if data[:4] == b"\0\5\0\2" and source[1] == 69)
    log = server.log_text()
    figures = ("256 TFTP write requests with uploads off: %d answers, %d ERROR 2 from port 69, resident memory "
               "%d -> %d kB" % (len(answers), refused, before // 1000, after // 1000))
    if refused != 256 or len(answers) != 256:
        return "not every write request got ERROR 2 at once", figures
    if "Open TFTP port" in log:
        return "a transfer port was opened", figures
    if after - before > started_server.memory_bound(4 * 1024 * 1024):
        return "the memory grew by %d bytes" % (after - before), figures
    return None, figures


def http_get(server, path):
    connection = http.client.HTTPConnection("127.0.0.1", server.http_port, timeout=30)
    try:
        connection.request("GET", path, headers={"Host": DOMAIN, "User-Agent": "test-phone"})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def made_up_mac(server):
    phone = "001122334455"
    stranger = "0011223344FF"
    first_status, first_body = http_get(server, "/prov/p-%s.cfg" % phone)
    status, body = http_get(server, "/prov/p-%s.cfg" % stranger)
    again_status, again_body = http_get(server, "/prov/p-%s.cfg" % phone)
    log = server.log_text()
    figures = ("made-up MAC during a plug-and-play window: the phone %d (%s), the made-up MAC %d (%s), the phone "
               "again %d" % (first_status, "password" if PHONE_PASS.encode() in first_body else "no password",
                             status, "password" if PHONE_PASS.encode() in body else "no password", again_status))
    if first_status != 200 or PHONE_PASS.encode() not in first_body:
        return "the phone that asked first did not get its file", figures
    if PHONE_PASS.encode() in body or status == 200:
        return "the made-up MAC got an answer", figures
    if again_status != 200 or PHONE_PASS.encode() not in again_body:
        return "the phone lost its extension to the made-up MAC", figures
    if "Bound (temporarily) %s" % phone not in log:
        return "the binding was not logged", figures
    if "Bound (temporarily) %s" % stranger in log or "Bound (permanent) %s" % stranger in log:
        return "the made-up MAC was bound", figures
    return None, figures


def element(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    octets = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(octets)]) + octets + content


def ldap_message(message_id, operation):
    return element(0x30, element(0x02, bytes([message_id])) + operation)


def bind_request(message_id, name, password):
    return ldap_message(message_id, element(0x60, element(0x02, b"\x03") + element(0x04, name.encode()) +
                                            element(0x80, password.encode())))


def responses(data):
    """(message id, operation tag, result code) of each LDAPMessage."""
    found = []
    at = 0
    while at + 2 <= len(data) and data[at] == 0x30:
        length = data[at + 1]
        start = at + 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[start:start + count], "big")
            start += count
        message = data[start:start + length]
        id_length = message[1]
        message_id = message[2]
        operation = message[2 + id_length:]
        op_length = operation[1]
        op_start = 2 + (op_length & 0x7F if op_length & 0x80 else 0)
        code = operation[op_start + 2] if operation[op_start] == 0x0A else -1
        found.append((message_id, operation[0], code))
        at = start + length
    return found


def read_all(peer, bound=20):
    peer.settimeout(bound)
    data = b""
    try:
        while True:
            chunk = peer.recv(4096)
            if not chunk:
                return data, True
            data += chunk
    except socket.timeout:
        return data, False


def starttls_with_bind():
    name = "cn=40,dc=pbx.example.test"
    with socket.create_connection(("127.0.0.1", 2345)) as peer:
        start_tls = ldap_message(7, element(0x77, element(0x80, b"1.3.6.1.4.1.1466.20037")))
        peer.sendall(start_tls + bind_request(8, name, WEB_PASS))
        data, ended = read_all(peer)
    answered = responses(data)
    # The same bind alone does bind: the refusal above is not a wrong password.
    with socket.create_connection(("127.0.0.1", 2345)) as peer:
        peer.sendall(bind_request(9, name, WEB_PASS))
        peer.settimeout(20)
        alone = responses(peer.recv(4096))
    figures = "StartTLS with a pipelined Bind: answers %s, connection ended %s; the bind alone %s" % (
        answered, ended, alone)
    if answered != [(7, 0x78, 2)]:
        return "the StartTLS was not refused alone with protocolError", figures
    if not ended:
        return "the connection stayed", figures
    if alone != [(9, 0x61, 0)]:
        return "the bind alone did not succeed", figures
    return None, figures


def basic_post(server, password, size):
    """Status of a REST POST of size bytes with Basic credentials of 40, and
    how much of the body went out before the answer came."""
    credentials = base64.b64encode(("40:%s" % password).encode()).decode()
    body = b"x=" + b"a" * (size - 2)
    head = ("POST /rest/domain/%s/user_settings/40 HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" %
            (DOMAIN, DOMAIN, credentials, size)).encode()
    with socket.create_connection(("127.0.0.1", server.http_port)) as peer:
        peer.sendall(head)
        sent = 0
        answer = b""
        peer.setblocking(False)
        while sent < size:
            readable, writable, _ = select.select([peer], [peer], [], 10)
            if readable:
                answer = peer.recv(65536)
                break
            if writable:
                try:
                    sent += peer.send(body[sent:sent + 65536])
                except OSError:
                    break
        if not answer:
            peer.setblocking(True)
            peer.settimeout(30)
            answer = peer.recv(65536)
    return status_of(answer), sent


def basic_upload(server):
    size = 300 * 1024
    right_status, right_sent = basic_post(server, WEB_PASS, size)
    wrong_status, wrong_sent = basic_post(server, "not-" + WEB_PASS, size)
    figures = ("a %d KiB REST body with Basic credentials: right password %s after %d KiB, wrong password %s "
               "after %d KiB" % (size // 1024, right_status, right_sent // 1024, wrong_status, wrong_sent // 1024))
    if right_status == 413 or right_sent < size:
        return "the right credentials did not lift the stranger's bound", figures
    if wrong_status != 413:
        return "a wrong password was let send the whole body", figures
    return None, figures


def run_cases(arguments):
    settings = "<tftp_write>false</tftp_write><log_event_tftp>9</log_event_tftp>"
    return started_server.run_hostile_table(arguments, "hostile", settings, prepare, (
        ("slow bodies", slow_bodies),
        ("TFTP writes", tftp_writes),
        ("made-up MAC", made_up_mac),
        ("StartTLS", lambda server: starttls_with_bind()),
        ("Basic upload", basic_upload)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("hostile", run_cases))
