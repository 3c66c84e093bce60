#!/usr/bin/python3
"""What another system administrator ("sysadm") is shown of the whole
system while the super administrator hid a domain (fourth.example.test), as
a table of hostile cases against the started server in a namespace of the
test's own; each case has its control, the super administrator shown the
hidden domain's part:

- the peaks of registrations and calls (`/rest/system/status/limits`): two
  phones of each domain registered and one call ringing in each domain at
  once; his figures are the first domain's alone;
- the resolver's cache (`/rest/system/dns` and the status page
  `reg_index.htm`): a trunk of each domain registers with a carrier whose
  name a dnsmasq of the namespace answers (the server's resolver file is
  bound to it in a mount namespace of the test's own); the hidden trunk's
  carrier and its address are not his to see, the first domain's are.
"""
import ctypes
import hashlib
import json
import os
import random
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_system_admin as base  # noqa: E402
import started_server  # noqa: E402
from login_guessing import auth_parameter as challenge_parameter  # noqa: E402

ROOT, SYSTEM_ADMIN, HOST, HIDDEN = base.ROOT, base.SYSTEM_ADMIN, base.HOST, base.HIDDEN
request, signed_in = base.request, base.signed_in
HIDDEN_401 = "Hid-401-pw3Y"
VISIBLE_CARRIER, VISIBLE_ADDRESS = "carrier.first.test", "127.0.0.77"
HIDDEN_CARRIER, HIDDEN_ADDRESS = "carrier.fourth.test", "127.0.0.66"
ZONE = ("no-resolv\nno-hosts\npid-file=\nlisten-address=127.0.0.1\nbind-interfaces\nport=53\n"
        "host-record=%s,%s\nhost-record=%s,%s\n" % (VISIBLE_CARRIER, VISIBLE_ADDRESS, HIDDEN_CARRIER, HIDDEN_ADDRESS))
CLONE_NEWNS = 0x00020000
peers = []


def resolver_of_the_test(folder):
    """Binds a resolver file naming 127.0.0.1 over /etc/resolv.conf in a
    mount namespace of this process (the server started later inherits it),
    and starts dnsmasq on 127.0.0.1:53 of the test's network namespace; an
    empty string when that worked, else why not."""
    if not shutil.which("dnsmasq"):
        return "dnsmasq is not installed"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return "no mount namespace: %s" % os.strerror(ctypes.get_errno())
    resolver_file = os.path.join(folder, "resolv.conf")
    with open(resolver_file, "w") as f:
        f.write("nameserver 127.0.0.1\n")
    with open(os.path.join(folder, "dnsmasq.conf"), "w") as f:
        f.write(ZONE)
    for command in (["mount", "--make-rprivate", "/"], ["mount", "--bind", resolver_file, "/etc/resolv.conf"]):
        if subprocess.run(command, stderr=subprocess.DEVNULL).returncode != 0:
            return "could not run " + " ".join(command)
    peers.append(subprocess.Popen(["dnsmasq", "--no-daemon", "--conf-file=" + os.path.join(folder, "dnsmasq.conf")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    probe = ["dig", "@127.0.0.1", "+short", "+time=1", "+tries=1", HIDDEN_CARRIER, "A"]
    if not started_server.wait_until(lambda: subprocess.run(probe, capture_output=True, text=True).stdout.strip() ==
                                     HIDDEN_ADDRESS, 10, 0.1):
        return "dnsmasq did not answer"
    return ""


def add_hidden_caller(directory):
    """Extension 401 of the hidden domain, the caller of its call."""
    add = started_server.append_table_rows
    extension = add(directory, "extensions", ["<row><password>%s</password></row>" % HIDDEN_401])[0]
    user = add(directory, "users", ["<row><domain>%d</domain><type>extensions</type><id>%d</id></row>"
                                    % (base.HIDDEN_DOMAIN, extension)])[0]
    alias = add(directory, "user_alias", ["<row><user>%d</user><domain>%d</domain><name>401</name>"
                                          "<display>401</display></row>" % (user, base.HIDDEN_DOMAIN)])[0]
    started_server.add_row_columns(os.path.join(directory, "users", "%d.xml" % user), "<alias>%d</alias>" % alias)


def phones_of_both_domains():
    """Two phones of the first domain and two of the hidden one, by name."""
    return {name: phone(account, domain, password) for name, account, domain, password in (
        ("40", "40", HOST, "secret40-Xq"), ("41", "41", HOST, "secret41-Zw"),
        ("400", "400", HIDDEN, "Hid-400-pw9X"), ("401", "401", HIDDEN, HIDDEN_401))}


def prepare(server):
    base.prepare(server)
    directory = server.directory
    add_hidden_caller(directory)
    # A trunk of each domain registering with its carrier by name.
    started_server.write_table_rows(directory, "trunks", [
        "<row><name>%s</name><domain>%d</domain><reg_registrar>%s:5090</reg_registrar><reg_account>%s</reg_account>"
        "<reg_user>%s</reg_user><reg_pass>Trunk-Pw-6610</reg_pass></row>" % (name, domain, carrier, name, name)
        for name, domain, carrier in (("first", 1, VISIBLE_CARRIER), ("fourth", base.HIDDEN_DOMAIN, HIDDEN_CARRIER))])
    why_not = resolver_of_the_test(os.path.dirname(directory))
    if why_not:
        started_server.missing_peer(why_not)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class phone:
    """An account's phone on a UDP port of loopback: it registers and calls,
    answering the server's challenges; it never answers a call."""

    def __init__(self, account, domain, password):
        self.account, self.domain, self.password = account, domain, password
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]

    def message(self, method, uri, call_id, cseq, tag, to, body="", authorization=None):
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%d;rport" % (self.port, random.getrandbits(48)),
                 "Max-Forwards: 70", "From: <sip:%s@%s>;tag=%s" % (self.account, self.domain, tag), "To: " + to,
                 "Call-ID: " + call_id, "CSeq: %d %s" % (cseq, method),
                 "Contact: <sip:%s@127.0.0.1:%d>" % (self.account, self.port)]
        if method == "REGISTER":
            lines.append("Expires: 600")
        if body:
            lines.append("Content-Type: application/sdp")
        if authorization:
            lines.append(authorization)
        return "\r\n".join(lines + ["Content-Length: %d" % len(body), "", body]).encode()

    def final_answer(self, call_id):
        """The status and text of the next final answer of the call; 0 when
        none came. Requests to the phone (the server's INVITE) are passed."""
        try:
            while True:
                text = self.sock.recv(65535).decode("utf-8", "replace")
                if text.startswith("SIP/2.0 ") and ("Call-ID: " + call_id) in text:
                    status = int(text.split(None, 2)[1])
                    if status >= 200:
                        return status, text
        except socket.timeout:
            return 0, ""

    def send(self, method, uri, to, body=""):
        """Sends the request and, when challenged, once more with the Digest
        answer; the final status (for an INVITE: 0 while it rings)."""
        call_id, tag = "views-%d" % random.getrandbits(48), str(random.getrandbits(32))
        self.sock.sendto(self.message(method, uri, call_id, 1, tag, to, body), ("127.0.0.1", 5060))
        status, text = self.final_answer(call_id)
        if status not in (401, 407):
            return status
        if method == "INVITE":
            self.sock.sendto(self.message("ACK", uri, call_id, 1, tag, to), ("127.0.0.1", 5060))
        header = "www-authenticate:" if status == 401 else "proxy-authenticate:"
        value = next((line.split(":", 1)[1].strip() for line in text.split("\r\n") if line.lower().startswith(header)),
                     "")
        realm, nonce = challenge_parameter(value, "realm"), challenge_parameter(value, "nonce")
        response = md5("%s:%s:00000001:c0ffee:auth:%s" % (md5("%s:%s:%s" % (self.account, realm, self.password)),
                                                          nonce, md5("%s:%s" % (method, uri))))
        authorization = "%s: Digest username=\"%s\",realm=\"%s\",nonce=\"%s\",uri=\"%s\",response=\"%s\"," \
                        "algorithm=MD5,qop=auth,nc=00000001,cnonce=\"c0ffee\"" % (
                            "Authorization" if status == 401 else "Proxy-Authorization", self.account, realm, nonce,
                            uri, response)
        self.sock.sendto(self.message(method, uri, call_id, 2, tag, to, body, authorization), ("127.0.0.1", 5060))
        if method == "INVITE":
            self.sock.settimeout(2)
        return self.final_answer(call_id)[0]

    def register(self):
        return self.send("REGISTER", "sip:" + self.domain, "<sip:%s@%s>" % (self.account, self.domain))

    def call(self, number):
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % (self.port + 1))
        uri = "sip:%s@%s" % (number, self.domain)
        return self.send("INVITE", uri, "<%s>" % uri, sdp)


def limits(who):
    status, body = request("GET", "/rest/system/status/limits", who)
    try:
        shown = json.loads(body)
        return status, int(shown.get("registrations", -1)), int(shown.get("calls", -1))
    except ValueError:
        return status, -1, -1


# The peaks counted the hidden domain's phones and calls: he learnt how busy
# a domain he may not see is.
def status_peaks(server):
    phones = phones_of_both_domains()
    registered = {name: each.register() for name, each in phones.items()}
    # A call rings in each domain at once: the callee never answers. The
    # calls' figure is the larger of calls and legs, two legs a call.
    rung = (phones["41"].call("40"), phones["401"].call("400"))
    both_up = started_server.wait_until(lambda: limits(ROOT)[2] >= 4, 10)
    roots, his = limits(ROOT), limits(SYSTEM_ADMIN)
    for each in phones.values():
        each.sock.close()
    figures = "registered %s; calls %s (0: ringing); super administrator (status, registrations, calls) %s; " \
              "his %s" % (registered, rung, roots, his)
    if any(status != 200 for status in registered.values()) or not both_up:
        return "the phones did not register or the calls did not ring", figures
    if roots != (200, 4, 4):
        return "the super administrator's peaks lack the hidden domain", figures
    if his != (200, 2, 2):
        return "his peaks count the hidden domain's phones or call", figures
    return None, figures


def names_shown(text):
    return {name: name in text for name in (VISIBLE_CARRIER, VISIBLE_ADDRESS, HIDDEN_CARRIER, HIDDEN_ADDRESS)}


# The cache named the hidden trunk's carrier and the address it stands for.
def dns_cache(server):
    cached = started_server.wait_until(lambda: all(names_shown(request("GET", "/rest/system/dns", ROOT)[1]).values()), 30)
    views = {}
    for who in (ROOT, SYSTEM_ADMIN):
        status, body = request("GET", "/rest/system/dns", who)
        cookie, _ = server.log_in(who[0], who[1], host=HOST)
        page_status, _, page = server.get("/reg_index.htm", cookie=cookie, host=HOST)
        page = page.decode("utf-8", "replace")
        table = page[page.find('id="dns_cache_table"'):]
        views[who[0]] = (status, names_shown(body), page_status, names_shown(table[:table.find("</table>")]))
    figures = "cached %s; %s" % (cached, "; ".join("%s: REST %d %s, page %d %s" % ((who,) + view)
                                                    for who, view in views.items()))
    if not cached:
        return "the carriers' names were not cached", figures
    root_status, root_rest, root_page_status, root_page = views[ROOT[0]]
    if root_status != 200 or root_page_status != 200 or not all(root_rest.values()) or not all(root_page.values()):
        return "the super administrator is not shown the whole cache", figures
    his_status, his_rest, his_page_status, his_page = views[SYSTEM_ADMIN[0]]
    if his_status != 200 or his_page_status != 200:
        return "his views did not open", figures
    for shown, face in ((his_rest, "REST"), (his_page, "status page")):
        if shown[HIDDEN_CARRIER] or shown[HIDDEN_ADDRESS]:
            return "the %s names the hidden trunk's carrier" % face, figures
        if not (shown[VISIBLE_CARRIER] and shown[VISIBLE_ADDRESS]):
            return "the %s leaves out the first domain's carrier" % face, figures
    return None, figures


def run_cases(arguments):
    settings = "<pw_user>%s</pw_user><pw_pass>%s</pw_pass>" % (ROOT[0], started_server.md5_hex(ROOT[1]))
    try:
        return started_server.run_hostile_table(arguments, "sysviews", settings, prepare, (
            ("status peaks", status_peaks), ("dns cache", dns_cache)))
    finally:
        for peer in peers:
            peer.terminate()
            peer.wait()


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("sysviews", run_cases))
