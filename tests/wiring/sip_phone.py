"""A raw-SIP phone for the test peers of this folder: it registers with
Digest, places calls (answering a challenge once), answers the calls it is
given as it is told, answers the requests of its dialogs and keeps every
request it received, so that a test can say what reached whom. A carrier
is the same phone without credentials on a trunk's address."""
import random
import socket
import threading
import time

from sip_text import answer_to, auth_param, header, md5, parse, sdp

SERVER = ("127.0.0.1", 5060)
DOMAIN = "pbx.example.test"


def new_token(prefix):
    return "%s%x" % (prefix, random.getrandbits(48))


def uri_of(name_addr):
    """The URI of a name-address (or the text itself when it has no <>)."""
    if "<" in name_addr:
        return name_addr.split("<", 1)[1].split(">", 1)[0]
    return name_addr.split(";", 1)[0].strip()


def tag_of(name_addr):
    after = name_addr.split(">", 1)[-1]
    for part in after.split(";"):
        key, _, value = part.strip().partition("=")
        if key.lower() == "tag":
            return value
    return ""


class dialog:
    """One dialog of the phone: its Call-ID, its From and To as the phone
    sends them, the remote target and the next CSeq."""

    def __init__(self, call_id, local, remote, target, cseq):
        self.call_id, self.local, self.remote, self.target, self.cseq = call_id, local, remote, target, cseq


class phone(threading.Thread):
    """ring: how an INVITE for a new call is met: "answer" (180, 200),
    "ring" (180; a CANCEL gets 200 and 487), "hold" (as "ring", until the
    test answers it), "ring-no-487" (180; a CANCEL gets its 200 only, as
    some phones do), "busy" (486)."""

    def __init__(self, user, password, port, address="127.0.0.1", ring="answer", server=SERVER):
        super().__init__(daemon=True)
        self.user, self.password, self.address, self.ring, self.server = user, password, address, ring, server
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Condition()
        self.requests = []     # (monotonic time, method, headers, body)
        self.responses = []    # (status, headers)
        self.dialogs = {}      # Call-ID -> dialog, of calls the phone was given
        self.invites = {}      # Call-ID -> headers of the INVITE that made it
        self.answer_bodies = {}  # Call-ID -> body of the last answer that had one
        self.running = True
        self.start()

    # ---- what the phone received
    def run(self):
        self.sock.settimeout(0.1)
        while self.running:
            try:
                data, source = self.sock.recvfrom(65535)
            except (socket.timeout, OSError):
                continue
            first, headers, body = parse(data)
            if first.startswith("SIP/2.0"):
                with self.lock:
                    if body:
                        self.answer_bodies[header(headers, "call-id")] = body
                    self.responses.append((int(first.split(" ")[1]), headers))
                    self.lock.notify_all()
                continue
            method = first.split(" ")[0]
            with self.lock:
                self.requests.append((time.monotonic(), method, headers, body))
                self.lock.notify_all()
            self.serve(method, headers, source)

    def serve(self, method, headers, source):
        call_id = header(headers, "call-id")
        if method == "ACK":
            return
        if method == "INVITE" and not tag_of(header(headers, "to")):
            tag = new_token("t")
            local = header(headers, "to") + ";tag=" + tag
            self.dialogs[call_id] = dialog(call_id, local, header(headers, "from"),
                                           uri_of(header(headers, "contact")), 1)
            self.invites[call_id] = headers
            contact = "Contact: <sip:%s@%s:%d>" % (self.user, self.address, self.port)
            if self.ring == "busy":
                self.send(answer_to(headers, "486 Busy Here", tag), source)
                return
            self.send(answer_to(headers, "180 Ringing", tag, contact), source)
            if self.ring == "answer":
                self.send(answer_to(headers, "200 OK", tag, contact + "\r\nContent-Type: application/sdp",
                                    sdp(self.address, self.port + 1000)), source)
            return
        if method == "CANCEL":
            self.send(answer_to(headers, "200 OK", "c"), source)
            invite = self.invites.get(call_id)
            if invite is not None and self.ring in ("ring", "hold"):
                self.send(answer_to(invite, "487 Request Terminated", tag_of(self.dialogs[call_id].local)), source)
            return
        if method == "INVITE":
            contact = "Contact: <sip:%s@%s:%d>\r\nContent-Type: application/sdp" % (self.user, self.address, self.port)
            self.send(answer_to(headers, "200 OK", "", contact, sdp(self.address, self.port + 1000)), source)
            return
        self.send(answer_to(headers, "200 OK", "", "Contact: <sip:%s@%s:%d>" % (self.user, self.address, self.port)),
                  source)

    def answer(self, call_id):
        """Answers the call given with 200 and an audio answer."""
        contact = "Contact: <sip:%s@%s:%d>\r\nContent-Type: application/sdp" % (self.user, self.address, self.port)
        self.send(answer_to(self.invites[call_id], "200 OK", tag_of(self.dialogs[call_id].local), contact,
                            sdp(self.address, self.port + 1000)))

    def received(self, method, call_id=None):
        """The requests of the method received so far (in the dialog of the
        Call-ID when one is given)."""
        with self.lock:
            return [r for r in self.requests
                    if r[1] == method and (call_id is None or header(r[2], "call-id") == call_id)]

    def wait_for(self, condition, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while not condition():
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return True

    def wait_request(self, method, timeout, call_id=None):
        found = []

        def seen():
            found[:] = [r for r in self.requests
                        if r[1] == method and (call_id is None or header(r[2], "call-id") == call_id)]
            return bool(found)
        return found[0] if self.wait_for(seen, timeout) else None

    # ---- what the phone sends
    def send(self, data, destination=None):
        self.sock.sendto(data if isinstance(data, bytes) else data.encode(), destination or self.server)

    def mark(self):
        """Where the answers received so far end: a final_response from
        there takes none that came before."""
        with self.lock:
            return len(self.responses)

    def final_response(self, call_id, cseq, timeout, provisional=None, method=None, since=0):
        """The final answer to our request (Call-ID, CSeq number and, when
        given, method) received after since; (0, []) when none came."""
        end = time.monotonic() + timeout
        seen = since
        while True:
            with self.lock:
                while seen < len(self.responses):
                    status, headers = self.responses[seen]
                    seen += 1
                    number, _, answered = header(headers, "cseq").partition(" ")
                    if header(headers, "call-id") != call_id or number != str(cseq):
                        continue
                    if method is not None and answered.strip() != method:
                        continue
                    if status >= 200:
                        return status, headers
                    if provisional is not None:
                        provisional(status, headers)
                left = end - time.monotonic()
                if left <= 0:
                    return 0, []
                self.lock.wait(left)

    def authorization(self, challenge, method, uri):
        realm, nonce = auth_param(challenge, "realm"), auth_param(challenge, "nonce")
        ha1 = md5("%s:%s:%s" % (self.user, realm, self.password))
        ha2 = md5("%s:%s" % (method, uri))
        cnonce, nc = new_token("c"), "00000001"
        response = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
        return ('Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5,'
                'qop=auth,nc=%s,cnonce="%s"' % (self.user, realm, nonce, uri, response, nc, cnonce))

    def request_text(self, method, uri, from_header, to_header, call_id, cseq, extra=(), body="", branch=None,
                     max_forwards=70):
        """The request; its Contact is the phone's unless extra names one
        ("Contact:" with nothing after it: none at all)."""
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP %s:%d;branch=%s;rport" % (self.address, self.port, branch or new_token("z9hG4bK")),
                 "Max-Forwards: %d" % max_forwards, "From: " + from_header, "To: " + to_header,
                 "Call-ID: " + call_id, "CSeq: %d %s" % (cseq, method)]
        if not any(line.lower().startswith("contact:") for line in extra):
            lines.append("Contact: <sip:%s@%s:%d>" % (self.user, self.address, self.port))
        lines += [line for line in extra if line.strip().lower() != "contact:"]
        if body:
            lines.append("Content-Type: application/sdp")
        lines.append("Content-Length: %d" % len(body))
        return "\r\n".join(lines) + "\r\n\r\n" + body

    def transaction(self, method, uri, from_header, to_header, call_id, cseq, extra=(), body="", timeout=8.0,
                    provisional=None, max_forwards=70):
        """Sends the request until its final answer; a challenge is met once
        with credentials under the next CSeq. (status, headers, cseq used)."""
        branch = new_token("z9hG4bK")
        text = self.request_text(method, uri, from_header, to_header, call_id, cseq, extra, body, branch,
                                 max_forwards)
        self.sent = {"method": method, "uri": uri, "from": from_header, "to": to_header, "call_id": call_id,
                     "cseq": cseq, "branch": branch}
        since = self.mark()
        self.send(text)
        status, headers = self.final_response(call_id, cseq, timeout, provisional, method, since)
        if status in (401, 407) and self.password:
            if method == "INVITE":
                self.ack_error(uri, from_header, header(headers, "to"), call_id, cseq, branch)
            name = "www-authenticate" if status == 401 else "proxy-authenticate"
            credentials = ("Authorization: " if status == 401 else "Proxy-Authorization: ") + \
                self.authorization(header(headers, name), method, uri)
            cseq += 1
            branch = new_token("z9hG4bK")
            self.sent = dict(self.sent, cseq=cseq, branch=branch)
            since = self.mark()
            self.send(self.request_text(method, uri, from_header, to_header, call_id, cseq,
                                        list(extra) + [credentials], body, branch, max_forwards))
            status, headers = self.final_response(call_id, cseq, timeout, provisional, method, since)
        return status, headers, cseq

    def ack_error(self, uri, from_header, to_header, call_id, cseq, branch):
        self.send("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nMax-Forwards: 70\r\nFrom: %s\r\n"
                  "To: %s\r\nCall-ID: %s\r\nCSeq: %d ACK\r\nContent-Length: 0\r\n\r\n" %
                  (uri, self.address, self.port, branch, from_header, to_header, call_id, cseq))

    def register(self, expires=3600, call_id=None, contact=None):
        call_id = call_id or new_token("reg") + "@" + self.address
        uri = "sip:" + DOMAIN
        aor = "<sip:%s@%s>" % (self.user, DOMAIN)
        extra = ["Expires: %d" % expires]
        if contact is not None:
            extra.append("Contact: " + contact)
        status, headers, _ = self.transaction("REGISTER", uri, aor + ";tag=" + new_token("r"), aor, call_id, 1,
                                              extra)
        return status, headers

    def call(self, to_user, extra=(), timeout=10.0, uri=None, from_user=None, max_forwards=70, call_id=None):
        """An INVITE to the user; on 200 the ACK goes and the dialog is
        returned with the status, else (status, None)."""
        uri = uri or "sip:%s@%s" % (to_user, DOMAIN)
        call_id = call_id or new_token("call") + "@" + self.address
        host = DOMAIN if self.password else self.address
        local = "<sip:%s@%s>;tag=%s" % (self.user if from_user is None else from_user, host, new_token("f"))
        status, headers, cseq = self.transaction("INVITE", uri, local, "<%s>" % uri, call_id, 1, extra,
                                                 sdp(self.address, self.port + 1000), timeout,
                                                 max_forwards=max_forwards)
        self.last_final = headers
        if status == 0:
            return 0, None
        to_header = header(headers, "to")
        if status >= 300:
            self.ack_error(uri, local, to_header, call_id, self.sent["cseq"], self.sent["branch"])
            return status, None
        target = uri_of(header(headers, "contact")) or uri
        self.send("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=%s;rport\r\nMax-Forwards: 70\r\nFrom: %s\r\n"
                  "To: %s\r\nCall-ID: %s\r\nCSeq: %d ACK\r\nContent-Length: 0\r\n\r\n" %
                  (target, self.address, self.port, new_token("z9hG4bK"), local, to_header, call_id, cseq))
        return status, dialog(call_id, local, to_header, target, cseq + 1)

    def in_dialog(self, d, method, extra=(), timeout=8.0):
        """A request in the dialog; its final status."""
        d.cseq += 1
        status, _, cseq = self.transaction(method, d.target, d.local, d.remote, d.call_id, d.cseq, extra,
                                           timeout=timeout)
        d.cseq = cseq
        return status

    def close(self):
        self.running = False
        self.join(1)
        self.sock.close()
