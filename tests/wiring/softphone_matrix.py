#!/usr/bin/env python3
"""Three real softphones on a started vantrel: baresip as 40, linphonec as
41 and twinkle's command line as 42, each with a configuration of its own in
the test's folder and no sound device, and a raw SIP peer of this script as
43 (caller that keys INFO digits, sender of messages) and 44 (a callee that
answers 488).

What is proven, with the server's packet log and each phone's own output:
  - every phone calls every other (each ordered pair): each call connects,
    the answer asserts whom the caller reached, and no request the server
    sends in a call (a caller-id update by INFO, BYE ...) is refused or
    left unanswered by any phone (baresip takes INFO of digits only: it is
    sent no caller-id update that repeats what the answer showed it);
  - digits 1 to 4, sent by 43 as INFO with 3 ms between the last two, reach
    baresip and linphonec in order, each as an event of its own (twinkle
    sends no audio from the ALSA file device, so nothing tells when a call
    to it has its legs joined);
  - digits 1 to 4 keyed on twinkle, which sends them as INFO a few
    milliseconds apart and may key before the server joined the call's
    media, reach baresip and linphonec in order;
  - a MESSAGE to a phone that has not registered yet is accepted for later
    (202) and delivered when it registers: linphonec and twinkle show it,
    baresip (no terminal interface here) takes it with 200;
  - a call from each phone to 44, which answers 488, is answered 488.
"""
import argparse
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "web"))

import started_server  # noqa: E402
from started_server import wait_until  # noqa: E402
from sip_text import all_headers, auth_param, header, md5, parse  # noqa: E402

DOMAIN = "pbx.example.test"
SERVER = ("127.0.0.1", 5060)

# extension, password, phone
BARESIP = ("40", "secret40-Xq")
LINPHONE = ("41", "secret41-Zw")
TWINKLE = ("42", "secret42-Tw")
CALLER = ("43", "secret43-Kc")
REFUSER = ("44", "secret44-Rf")
EXTRA_ACCOUNTS = (TWINKLE, CALLER, REFUSER)

DIGITS = "1234"

# The server's log line of each caller-id update, sent or not.
CALLER_ID_DECIDED = r"Caller-id update (?:sent|not sent)"

# The server's log line of a call whose far side answered; the join of its
# media follows a moment later.
CALL_CONNECTED = r"Call state for call object \d+: connected"


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class failure(Exception):
    pass


# The phones. Each keeps its output in a file of its folder; output() reads it.

class softphone:
    """A phone program run as a peer in a folder of its own, with its
    output in a log file."""
    subfolder = ""

    def __init__(self, folder, account, sip_port, tone):
        self.extension, self.password = account
        self.folder = os.path.join(folder, self.subfolder)
        self.sip_port = sip_port
        self.tone = tone
        self.log = os.path.join(self.folder, "output.txt")
        self.process = None

    def output(self):
        return read(self.log)

    def stop(self):
        stop_process(self.process)


class console_phone(softphone):
    """A phone driven by lines on its standard input."""

    def __init__(self, folder, account, sip_port, rtp_port, tone):
        super().__init__(folder, account, sip_port, tone)
        self.rtp_port = rtp_port

    def command(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def dial(self, extension):
        self.command("call sip:%s@%s" % (extension, DOMAIN))

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                self.command("quit")
                self.process.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        stop_process(self.process)


class baresip_phone(softphone):
    name = "baresip"
    subfolder = "baresip"
    established = r"Call established"
    ended = r"terminate call|terminated \(duration|session closed"

    def __init__(self, folder, account, sip_port, control_port, tone):
        super().__init__(folder, account, sip_port, tone)
        self.control_port = control_port

    def start(self):
        modules = next((m for m in ("/usr/lib/baresip/modules", "/usr/lib/x86_64-linux-gnu/baresip/modules",
                                    "/usr/local/lib/baresip/modules")
                        if os.path.exists(os.path.join(m, "ctrl_tcp.so"))), None)
        if modules is None:
            started_server.missing_peer("baresip's modules were not found")
        os.makedirs(self.folder, exist_ok=True)
        with open(os.path.join(self.folder, "config"), "w", encoding="utf-8") as f:
            f.write("sip_listen 127.0.0.1:%d\nnet_interface 127.0.0.1\nmodule_path %s\n"
                    "module account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                    "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:%d\naudio_player aubridge,nowhere\n"
                    "audio_source aufile,%s\n" % (self.sip_port, modules, self.control_port, self.tone))
        with open(os.path.join(self.folder, "accounts"), "w", encoding="utf-8") as f:
            f.write('<sip:%s@%s>;auth_pass=%s;outbound="sip:127.0.0.1:5060;transport=udp";answermode=auto\n' %
                    (self.extension, DOMAIN, self.password))
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(["baresip", "-t", "900", "-f", self.folder], stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def control(self, command, params=""):
        body = '{"command":"%s","params":"%s","token":"m"}' % (command, params)
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as connection:
            connection.sendall(("%d:%s," % (len(body), body)).encode())

    def dial(self, extension):
        self.control("dial", "sip:%s@%s" % (extension, DOMAIN))

    def hang_up(self):
        self.control("hangup")

    def digits_received(self):
        return "".join(re.findall(r"received event: '(.)' \(end=0\)", self.output()))


class linphone_phone(console_phone):
    name = "linphonec"
    subfolder = "linphone"
    established = r"Call \d+ with .* connected\."
    ended = r"Call \d+ with .* ended|Call \d+ to .* error"

    def start(self):
        os.makedirs(os.path.join(self.folder, ".local", "share", "linphone"), exist_ok=True)
        config = os.path.join(self.folder, "linphonerc")
        with open(config, "w", encoding="utf-8") as f:
            f.write("[sip]\nsip_port=%d\nsip_tcp_port=0\nsip_tls_port=0\ndefault_proxy=0\nuse_info=1\n"
                    "register_only_when_network_is_up=0\n"
                    "[rtp]\naudio_rtp_port=%d\n"
                    "[proxy_0]\nreg_proxy=<sip:127.0.0.1:5060;transport=udp>\n"
                    "reg_route=<sip:127.0.0.1:5060;transport=udp>\nreg_identity=\"Lin\" <sip:%s@%s>\n"
                    "reg_expires=600\nreg_sendregister=1\n"
                    "[auth_info_0]\nusername=%s\npasswd=%s\ndomain=%s\n" %
                    (self.sip_port, self.rtp_port, self.extension, DOMAIN, self.extension, self.password, DOMAIN))
        environment = dict(os.environ, HOME=self.folder)
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(["linphonec", "-a", "-S", "-c", config, "-d", "0"], stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.PIPE, env=environment,
                                            cwd=self.folder)
        # No sound card here: the microphone is a file of a tone.
        self.command("soundcard use files")
        self.command("play " + self.tone)

    def hang_up(self):
        self.command("terminate all")

    def digits_received(self):
        return "".join(re.findall(r"Receiving tone (.)", self.output()))


class twinkle_phone(console_phone):
    name = "twinkle"
    subfolder = "twinkle"
    established = r"far end answered call|call established|answered"
    ended = r"call ended|far end ended call|call failed"

    def start(self):
        settings = os.path.join(self.folder, ".twinkle")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "phone.cfg"), "w", encoding="utf-8") as f:
            f.write("user_name=%s\nuser_domain=%s\nuser_display=Twi\nauth_name=%s\nauth_pass=%s\n"
                    "outbound_proxy=127.0.0.1:5060\nall_requests_to_proxy=yes\nregister_at_startup=yes\n"
                    "registration_time=600\ndtmf_transport=info\ncodecs=g711u,g711a\n" %
                    (self.extension, DOMAIN, self.extension, self.password))
        # No sound card here: ALSA's null device plays, and its file plugin
        # gives the microphone a tone (raw 16-bit samples) read from a file.
        raw = os.path.join(self.folder, "tone.raw")
        subprocess.run(["sox", self.tone, "-t", "raw", "-e", "signed", "-b", "16", "-L", raw], check=True)
        with open(os.path.join(self.folder, ".asoundrc"), "w", encoding="utf-8") as f:
            f.write('pcm.tone_mic {\n type file\n slave.pcm "null"\n file "/dev/null"\n infile "%s"\n format "raw"\n}\n' % raw)
        with open(os.path.join(settings, "twinkle.sys"), "w", encoding="utf-8") as f:
            f.write("dev_ringtone=alsa:null\ndev_speaker=alsa:null\ndev_mic=alsa:tone_mic\nvalidate_audio_dev=no\n"
                    "sip_port=%d\nrtp_port=%d\nlog_show_sip=yes\nplay_ringtone=no\nplay_ringback=no\n" %
                    (self.sip_port, self.rtp_port))
        environment = dict(os.environ, HOME=self.folder)
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(["twinkle", "-c", "-f", "phone", "--force"], stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.PIPE, env=environment,
                                            cwd=self.folder)

    def hang_up(self):
        self.command("bye")


def stop_process(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class sip_peer:
    """A raw SIP user agent of this script on its own UDP port: registers,
    sends MESSAGE and calls, answering Digest challenges; answers every
    request that reaches it in a dialog with 200 and, as a refusing callee,
    every INVITE with 488."""

    def __init__(self, account, port, refuse_calls=False):
        self.extension, self.password = account
        self.port = port
        self.refuse_calls = refuse_calls
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", port))
        self.socket.settimeout(0.2)
        self.lock = threading.Condition()
        self.responses = []
        self.requests = []
        self.running = True
        self.media_received = 0
        self.thread = threading.Thread(target=self.receive, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.thread.join(5)
        self.socket.close()

    def receive(self):
        while self.running:
            try:
                data, source = self.socket.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            first, headers, body = parse(data)
            if first.startswith("SIP/2.0"):
                with self.lock:
                    self.responses.append((first, headers, body))
                    self.lock.notify_all()
                continue
            method = first.split(" ", 1)[0]
            with self.lock:
                self.requests.append((first, headers, body))
            if method == "ACK":
                continue
            if method == "INVITE" and self.refuse_calls:
                self.socket.sendto(self.answer(headers, "100 Trying", tag=False), source)
                self.socket.sendto(self.answer(headers, "488 Not Acceptable Here"), source)
            else:
                self.socket.sendto(self.answer(headers, "200 OK"), source)

    def answer(self, headers, status, tag=True):
        lines = ["SIP/2.0 " + status]
        for name, shown in (("via", "Via"), ("from", "From"), ("to", "To"), ("call-id", "Call-ID"), ("cseq", "CSeq")):
            for value in all_headers(headers, name):
                if name == "to" and tag and ";tag=" not in value:
                    value += ";tag=peer%d" % self.port
                lines.append("%s: %s" % (shown, value))
        lines.append("Content-Length: 0")
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def wait_response(self, call_id, cseq, seconds=10, resend=None):
        """The final response to the request (call id, CSeq number); the
        provisional ones are passed over. resend: the request, sent again
        as a client over UDP does (RFC 3261 17.1.2.2) until an answer to it
        comes (a server that has just started may not listen yet)."""
        deadline = time.monotonic() + seconds
        interval = 0.5
        again = time.monotonic() + interval
        heard = False
        with self.lock:
            while True:
                for item in self.responses:
                    first, headers, _ = item
                    if header(headers, "call-id") == call_id and header(headers, "cseq").split()[0] == str(cseq):
                        heard = True
                        if not first.startswith("SIP/2.0 1"):
                            self.responses.remove(item)
                            return item
                now = time.monotonic()
                if resend is not None and not heard and now >= again:
                    self.socket.sendto(resend, SERVER)
                    interval = min(interval * 2, 4)
                    again = now + interval
                left = deadline - now
                if left <= 0:
                    raise failure("no final answer to CSeq %d of %s" % (cseq, call_id))
                self.lock.wait(min(left, again - now) if resend is not None and not heard else left)

    def send(self, method, uri, call_id, cseq, from_tag, to, extra=(), body="", content_type=""):
        lines = ["%s %s SIP/2.0" % (method, uri),
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK%d;rport" % (self.port, random.randrange(1 << 40)),
                 "Max-Forwards: 70",
                 "From: <sip:%s@%s>;tag=%s" % (self.extension, DOMAIN, from_tag),
                 "To: " + to, "Call-ID: " + call_id, "CSeq: %d %s" % (cseq, method),
                 "Contact: <sip:%s@127.0.0.1:%d>" % (self.extension, self.port)]
        lines += list(extra)
        if content_type:
            lines.append("Content-Type: " + content_type)
        lines.append("Content-Length: %d" % len(body.encode()))
        data = ("\r\n".join(lines) + "\r\n\r\n" + body).encode()
        self.socket.sendto(data, SERVER)
        return data

    def authorization(self, challenge_headers, method, uri):
        for name, answer_name in (("www-authenticate", "Authorization"), ("proxy-authenticate", "Proxy-Authorization")):
            challenge = header(challenge_headers, name)
            if not challenge:
                continue
            realm, nonce = auth_param(challenge, "realm"), auth_param(challenge, "nonce")
            first = md5("%s:%s:%s" % (self.extension, realm, self.password))
            second = md5("%s:%s" % (method, uri))
            fields = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (
                self.extension, realm, nonce, uri)
            if "auth" in auth_param(challenge, "qop").split(","):
                cnonce = "%x" % random.randrange(1 << 32)
                response = md5("%s:%s:00000001:%s:auth:%s" % (first, nonce, cnonce, second))
                fields += ', qop=auth, nc=00000001, cnonce="%s"' % cnonce
            else:
                response = md5("%s:%s:%s" % (first, nonce, second))
            opaque = auth_param(challenge, "opaque")
            if opaque:
                fields += ', opaque="%s"' % opaque
            return "%s: %s, response=\"%s\"" % (answer_name, fields, response)
        return ""

    def request(self, method, uri, to, extra=(), body="", content_type="", call_id=None):
        """An out-of-dialog request, its challenge answered once; the final
        response, the Call-ID, From tag and the CSeq used."""
        call_id = call_id or "%x@127.0.0.1" % random.randrange(1 << 60)
        from_tag = "%x" % random.randrange(1 << 32)
        cseq = 1
        sent = self.send(method, uri, call_id, cseq, from_tag, to, extra, body, content_type)
        first, headers, response_body = self.wait_response(call_id, cseq, resend=sent)
        if first.split()[1] in ("401", "407"):
            if method == "INVITE":
                self.send("ACK", uri, call_id, cseq, from_tag, header(headers, "to"))
            credentials = self.authorization(headers, method, uri)
            cseq = 2
            sent = self.send(method, uri, call_id, cseq, from_tag, to, list(extra) + [credentials], body, content_type)
            first, headers, response_body = self.wait_response(call_id, cseq, 40, resend=sent)
        return (first, headers, response_body), call_id, from_tag, cseq

    def register(self):
        answer = self.request("REGISTER", "sip:" + DOMAIN, "<sip:%s@%s>" % (self.extension, DOMAIN),
                              ["Expires: 600"])[0]
        if not answer[0].startswith("SIP/2.0 200"):
            raise failure("%s did not register: %s" % (self.extension, answer[0]))

    def message(self, extension, text):
        """The status line of the answer to a MESSAGE to the extension."""
        return self.request("MESSAGE", "sip:%s@%s" % (extension, DOMAIN), "<sip:%s@%s>" % (extension, DOMAIN),
                            body=text, content_type="text/plain")[0][0]

    def call_with_info_digits(self, extension, answered, connected):
        """Calls the extension and sends audio as a phone does; once
        answered() says the far phone is in the call, keys the digits as
        INFO (the last two 3 ms apart, the second sent before the first is
        answered), waits until connected() says the far end has them or a
        bound passes, hangs up. The INFO answers' status lines."""
        uri = "sip:%s@%s" % (extension, DOMAIN)
        sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
               "m=audio %d RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
               "a=sendrecv\r\n" % (self.port + 2))
        (first, headers, answer_sdp), call_id, from_tag, cseq = self.request(
            "INVITE", uri, "<%s>" % uri, ["Allow: INVITE, ACK, BYE, CANCEL, INFO"], sdp, "application/sdp")
        if not first.startswith("SIP/2.0 200"):
            raise failure("the call from %s to %s was answered %s" % (self.extension, extension, first))
        to = header(headers, "to")
        target = re.search(r"<([^>]+)>", header(headers, "contact")).group(1)
        self.send("ACK", target, call_id, cseq, from_tag, to)
        media = re.search(r"c=IN IP4 ([0-9.]+).*?m=audio (\d+)", answer_sdp, re.S)
        talking = threading.Event()
        sender = threading.Thread(target=self.talk, args=((media.group(1), int(media.group(2))), talking), daemon=True)
        sender.start()
        statuses = []
        digit_body = "Signal=%s\r\nDuration=160\r\n"
        try:
            if not wait_until(answered, 15, 0.1):
                raise failure("the call from %s to %s did not reach the phone" % (self.extension, extension))
            # The keys go once the far phone's audio comes through, as a
            # caller keys them once it hears the far end.
            if not wait_until(lambda: self.media_received >= 5, 15, 0.05):
                raise failure("no audio came back in the call from %s to %s" % (self.extension, extension))
            for number, digit in enumerate(DIGITS):
                cseq += 1
                self.send("INFO", target, call_id, cseq, from_tag, to, body=digit_body % digit,
                          content_type="application/dtmf-relay")
                if digit == DIGITS[-2]:
                    # The next digit follows 3 ms later, before this one's answer.
                    time.sleep(0.003)
                    continue
                for answered in range(cseq - (1 if number == len(DIGITS) - 1 else 0), cseq + 1):
                    statuses.append(self.wait_response(call_id, answered)[0])
                if number < len(DIGITS) - 2:
                    time.sleep(0.3)
            wait_until(connected, 15, 0.1)
        finally:
            talking.set()
            sender.join(5)
            cseq += 1
            self.send("BYE", target, call_id, cseq, from_tag, to)
            self.wait_response(call_id, cseq)
        return statuses

    def talk(self, destination, done):
        """PCMU silence every 20 ms to the destination until done is set;
        counts the packets that come back in media_received."""
        self.media_received = 0
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as media:
            media.bind(("127.0.0.1", self.port + 2))
            media.setblocking(False)
            ssrc = random.randrange(1 << 32)
            sequence = random.randrange(1 << 16)
            stamp = random.randrange(1 << 32)
            while not done.wait(0.02):
                header_bytes = bytes([0x80, 0]) + sequence.to_bytes(2, "big") + stamp.to_bytes(4, "big") + \
                    ssrc.to_bytes(4, "big")
                media.sendto(header_bytes + b"\xff" * 160, destination)
                sequence = (sequence + 1) & 0xffff
                stamp = (stamp + 160) & 0xffffffff
                try:
                    while media.recv(2048):
                        self.media_received += 1
                except BlockingIOError:
                    pass


def add_accounts(directory):
    """The test data's 40 and 41, and 42 to 44 with their own passwords."""
    for number, (extension, password) in enumerate(EXTRA_ACCOUNTS, 3):
        for table, row in (("extensions", "<row><password>%s</password><first_name>Phone</first_name>"
                                          "<display_name>%s</display_name></row>" % (password, extension)),
                           ("users", "<row><alias>%d</alias><domain>1</domain><type>extensions</type>"
                                     "<id>%d</id></row>" % (number, number)),
                           ("user_alias", "<row><user>%d</user><domain>1</domain><name>%s</name>"
                                          "<display>%s</display></row>" % (number, extension, extension))):
            with open(os.path.join(directory, table, "%d.xml" % number), "w", encoding="utf-8") as f:
                f.write(row)
            with open(os.path.join(directory, table, "index.txt"), "w", encoding="utf-8") as f:
                f.write(str(number + 1))


SETTINGS = ("<ring180>true</ring180><log_event_sip>9</log_event_sip><log_sip_dialog>true</log_sip_dialog>"
            "<log_event_app>9</log_event_app><log_event_general>9</log_event_general>"
            "<log_sip_other>true</log_sip_other><log_sip_register>true</log_sip_register>"
            "<pw_pass>not-empty-here</pw_pass>")


def count(pattern, text):
    return len(re.findall(pattern, text))


def packets(log):
    """The SIP packets of the server's log in their order: (direction "Tx"
    or "Rx", peer address "host:port", start line, headers, body)."""
    found = []
    for match in re.finditer(r"SIP (Tx|Rx) \w+:([0-9.]+:\d+):\n((?:  \|[^\n]*\n)+)", log):
        lines = [line[4:] for line in match.group(3).split("\n") if line.startswith("  | ")]
        if not lines:
            continue
        headers = []
        body = ""
        for number, line in enumerate(lines[1:], 1):
            if not line:
                body = "\n".join(lines[number + 1:])
                break
            name, _, value = line.partition(":")
            headers.append((name.strip().lower(), value.strip()))
        found.append((match.group(1), match.group(2), lines[0], headers, body))
    return found


def requests_in_calls(log, address):
    """What the server asked of the peer at the address inside its dialogs
    (requests with a To tag, ACK aside): (method, status of the peer's final
    answer or None when unanswered)."""
    sent = {}
    order = []
    for direction, peer, first, headers, _ in packets(log):
        if peer != address:
            continue
        key = (header(headers, "call-id"), header(headers, "cseq"))
        if direction == "Tx" and not first.startswith("SIP/2.0"):
            method = first.split(" ", 1)[0]
            if method != "ACK" and ";tag=" in header(headers, "to") and key not in sent:
                sent[key] = None
                order.append((key, method))
        elif direction == "Rx" and first.startswith("SIP/2.0") and key in sent:
            status = int(first.split()[1])
            if status >= 200:
                sent[key] = status
    return [(method, sent[key]) for key, method in order]


def delivered_messages(log, address):
    """The bodies of the MESSAGE requests the server sent the peer at the
    address that the peer answered with 200."""
    sent = {}
    taken = []
    for direction, peer, first, headers, body in packets(log):
        if peer != address:
            continue
        key = (header(headers, "call-id"), header(headers, "cseq"))
        if direction == "Tx" and first.startswith("MESSAGE "):
            sent[key] = body
        elif direction == "Rx" and first.startswith("SIP/2.0 200") and key in sent:
            taken.append(sent.pop(key))
    return taken


def answered_identity(log, address):
    """The P-Asserted-Identity of the last 200 the server sent the peer at
    the address for an INVITE."""
    identity = ""
    for direction, peer, first, headers, _ in packets(log):
        if direction == "Tx" and peer == address and first.startswith("SIP/2.0 200") and \
                header(headers, "cseq").endswith(" INVITE"):
            identity = header(headers, "p-asserted-identity")
    return identity


def answers_to(log, address, method):
    """The final statuses the server sent the peer at the address for its
    requests of the method."""
    statuses = []
    for direction, peer, first, headers, _ in packets(log):
        if direction == "Tx" and peer == address and first.startswith("SIP/2.0") and \
                header(headers, "cseq").endswith(" " + method):
            status = int(first.split()[1])
            if status >= 200:
                statuses.append(status)
    return statuses


def inside(arguments):
    folder = started_server.temporary_folder(os.path.join(arguments.out or "/tmp", "runs"))
    server = started_server.started_server(arguments.vantrel, folder, SETTINGS)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    add_accounts(server.directory)
    for program in ("baresip", "linphonec", "twinkle", "sox"):
        if shutil.which(program) is None:
            started_server.missing_peer(program + " is not installed")
    tone = os.path.join(folder, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "900", "sine", "700", "vol",
                    "0.5"], check=True)
    if not server.start():
        print(server.log_text()[-5000:])
        return 1
    phones = [baresip_phone(folder, BARESIP, 5090, 4450, tone), linphone_phone(folder, LINPHONE, 5092, 7100, tone),
              twinkle_phone(folder, TWINKLE, 5096, 8100, tone)]
    address = {phone.name: "127.0.0.1:%d" % phone.sip_port for phone in phones}
    caller = sip_peer(CALLER, 5070)
    refuser = sip_peer(REFUSER, 5074, refuse_calls=True)
    faults = []
    report = {phone.name: [] for phone in phones}
    try:
        caller.register()
        refuser.register()

        # Messages for phones that have not registered yet.
        for phone in phones:
            status = caller.message(phone.extension, "note for " + phone.extension)
            report[phone.name].append("offline MESSAGE answered %s" % status[8:])
            if not status.startswith("SIP/2.0 202"):
                faults.append("a MESSAGE to unregistered %s was answered %s" % (phone.name, status))
        for phone in phones:
            phone.start()
        for phone in phones:
            if not wait_until(lambda: 200 in answers_to(server.log_text(), address[phone.name], "REGISTER"), 30, 0.2):
                raise failure("%s did not register:\n%s" % (phone.name, phone.output()[-3000:]))
        for phone in phones:
            text = "note for " + phone.extension
            taken = wait_until(lambda: any(text in body for body in
                                           delivered_messages(server.log_text(), address[phone.name])), 20, 0.2)
            # baresip takes a message (200) but shows it only on a user
            # interface module, which a phone without a terminal lacks.
            shown = phone.name == "baresip" or wait_until(lambda: text in phone.output(), 20, 0.2)
            report[phone.name].append("stored message delivered after registering: %s, taken with 200: %s%s" % (
                "yes" if taken else "NO", "yes" if taken else "NO",
                "" if phone.name == "baresip" else ", shown: " + ("yes" if shown else "NO")))
            if not taken or not shown:
                faults.append("%s did not get the message kept for it" % phone.name)
        phones[2].command("auto_answer -a on")

        # Every phone calls every other.
        for calling in phones:
            for called in phones:
                if calling is called:
                    continue
                began = [count(p.established, p.output()) for p in (calling, called)]
                decided = count(CALLER_ID_DECIDED, server.log_text())
                ended = [count(p.ended, p.output()) for p in (calling, called)]
                calling.dial(called.extension)
                up = wait_until(lambda: all(count(p.established, p.output()) > n
                                            for p, n in zip((calling, called), began)), 30, 0.2)
                if not up:
                    faults.append("%s's call to %s did not connect" % (calling.name, called.name))
                # The server tells the caller whom it reached once the dialog
                # is confirmed; whatever it asks the phones in the call is
                # answered before the call ends.
                if not wait_until(lambda: count(CALLER_ID_DECIDED, server.log_text()) > decided, 10, 0.1):
                    faults.append("the server decided no caller-id update in %s's call to %s" % (
                        calling.name, called.name))
                wait_until(lambda: all(status is not None for p in (calling, called)
                                       for _, status in requests_in_calls(server.log_text(), address[p.name])),
                           10, 0.2)
                calling.hang_up()
                if not wait_until(lambda: all(count(p.ended, p.output()) > n
                                              for p, n in zip((calling, called), ended)), 20, 0.2):
                    faults.append("%s's call to %s did not end on both phones" % (calling.name, called.name))
                # Whom the caller reached came in the answer's asserted identity.
                identity = answered_identity(server.log_text(), address[calling.name])
                if "sip:%s@" % called.extension not in identity:
                    faults.append("the answer to %s's call to %s asserted %r" % (calling.name, called.name, identity))
                report[calling.name].append("called %s: %s, answer asserted %s" % (
                    called.name, "connected" if up else "NOT CONNECTED", identity))

        # Digits keyed as INFO reach each phone in order. The keys go once
        # the phone's audio comes back, as a caller keys them once it hears
        # the far end. twinkle sends no audio from ALSA's file plugin here,
        # so nothing tells when its call is joined.
        for phone in phones:
            if phone.name == "twinkle":
                continue
            before = len(phone.digits_received())
            ended = count(phone.ended, phone.output())
            began = count(phone.established, phone.output())
            statuses = caller.call_with_info_digits(
                phone.extension, lambda: count(phone.established, phone.output()) > began,
                lambda: len(phone.digits_received()) >= before + len(DIGITS))
            got = phone.digits_received()[before:]
            report[phone.name].append("digits keyed as INFO by %s arrived as %r" % (CALLER[0], got))
            if got != DIGITS:
                faults.append("%s received the digits %r, not %r" % (phone.name, got, DIGITS))
            refused = [line for line in statuses if not line.startswith("SIP/2.0 200")]
            if refused:
                faults.append("the server refused INFO digits in the call to %s: %s" % (phone.name, refused))
            wait_until(lambda: count(phone.ended, phone.output()) > ended, 20, 0.2)

        # Digits keyed on twinkle go as INFO, a few milliseconds apart; the
        # server plays each into the far phone's stream as an event of its
        # own. They are keyed as soon as the call is connected, maybe
        # before its media is joined, as a quick hand does.
        twinkle = phones[2]
        for phone in phones[:2]:
            before = len(phone.digits_received())
            began = [count(p.established, p.output()) for p in (twinkle, phone)]
            ended = [count(p.ended, p.output()) for p in (twinkle, phone)]
            joined = count(CALL_CONNECTED, server.log_text())
            twinkle.dial(phone.extension)
            if not wait_until(lambda: all(count(p.established, p.output()) > n
                                          for p, n in zip((twinkle, phone), began)), 30, 0.2):
                faults.append("twinkle's call to %s for digits did not connect" % phone.name)
            elif not wait_until(lambda: count(CALL_CONNECTED, server.log_text()) > joined, 10, 0.1):
                faults.append("the server did not connect twinkle's call to %s" % phone.name)
            else:
                infos = len(answers_to(server.log_text(), address[twinkle.name], "INFO"))
                twinkle.command("dtmf " + DIGITS)
                wait_until(lambda: len(phone.digits_received()) >= before + len(DIGITS), 15, 0.1)
                got = phone.digits_received()[before:]
                report[phone.name].append("digits keyed on twinkle arrived as %r" % got)
                if got != DIGITS:
                    faults.append("%s received the digits %r keyed on twinkle, not %r" % (phone.name, got, DIGITS))
                wait_until(lambda: len(answers_to(server.log_text(), address[twinkle.name], "INFO")) >=
                           infos + len(DIGITS), 10, 0.1)
                answered = answers_to(server.log_text(), address[twinkle.name], "INFO")[infos:]
                if answered != [200] * len(DIGITS):
                    faults.append("the server answered twinkle's INFO digits %r" % answered)
            twinkle.hang_up()
            if not wait_until(lambda: all(count(p.ended, p.output()) > n
                                          for p, n in zip((twinkle, phone), ended)), 20, 0.2):
                faults.append("twinkle's call to %s for digits did not end on both phones" % phone.name)

        # A callee that answers 488 leaves each calling phone with the 488.
        for phone in phones:
            ended = count(phone.ended, phone.output())
            phone.dial(REFUSER[0])
            wait_until(lambda: answers_to(server.log_text(), address[phone.name], "INVITE")[-1:] == [488], 20, 0.2)
            final = answers_to(server.log_text(), address[phone.name], "INVITE")
            # Challenges aside, the last answer to the phone's INVITE.
            last = [status for status in final if status not in (401, 407)][-1:]
            report[phone.name].append("call to the 488 callee ended with %s" % (last[0] if last else "nothing"))
            if last != [488]:
                faults.append("%s's call to the callee that answers 488 ended with %s" % (phone.name, last))
            wait_until(lambda: count(phone.ended, phone.output()) > ended, 20, 0.2)

        # No phone refused anything the server asked of it in a call.
        log = server.log_text()
        for phone in phones:
            asked = requests_in_calls(log, address[phone.name])
            methods = sorted(set(method for method, _ in asked))
            for method in methods:
                answers = [status for m, status in asked if m == method]
                report[phone.name].append("server's in-call %s: %d sent, answers %s" % (
                    method, len(answers), " ".join(str(a) for a in sorted(set(answers), key=str))))
            refused = [(method, status) for method, status in asked if status is None or status >= 300]
            if refused:
                faults.append("%s refused or left unanswered in-call requests: %s" % (phone.name, refused))
    except failure as error:
        faults.append(str(error))
    finally:
        caller.close()
        refuser.close()
        for phone in phones:
            phone.stop()
        server.stop()
    for phone in phones:
        print("%s (%s):" % (phone.name, phone.extension))
        for line in report[phone.name]:
            print("  " + line)
    if faults:
        for phone in phones:
            print("--- %s output (end)\n%s" % (phone.name, phone.output()[-3000:]))
        print("--- server log (end)\n" + server.log_text()[-20000:])
        for fault in faults:
            print("FAILED: " + fault)
        print("the run's files are in " + folder)
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    print("all cases held")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantrel", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--out", default="")
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        return started_server.run_inside_namespace("softphones")
    return inside(arguments)


if __name__ == "__main__":
    sys.exit(main())
