#!/usr/bin/env python3
"""Sends REGISTER, INVITE and SUBSCRIBE over UDP as a caller that tries an
account with a password, and reports what came back and how long it took.

Each case is NAME:METHOD:USER:PASSWORD[:TARGET]. One round of a case is a
request without credentials, then, when it is challenged with 401, the same
request with a Digest answer (MD5, qop "auth", the Request-URI as uri) made
with the password. Every round uses a new Call-ID; an INVITE's non-2xx final
answers are acknowledged. The rounds of all cases are interleaved, in a new
random order each time, so that whatever drifts over the run touches every
case alike.

Prints one JSON object per case with the status codes of every round (0 for
no answer) and the times in milliseconds from each request to its final
answer; with --codes, a line per case with its name and its rounds' codes
("401/403"); with --summary, the medians and their ratios.
"""

import argparse
import hashlib
import json
import os
import random
import socket
import statistics
import sys
import time


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parameter(header, name):
    """The value of one parameter of a WWW-Authenticate value."""
    rest = header.split(None, 1)[1] if " " in header else ""
    for item in split_outside_quotes(rest):
        key, _, value = item.partition("=")
        if key.strip().lower() == name:
            value = value.strip()
            return value[1:-1] if value.startswith('"') and value.endswith('"') else value
    return ""


def split_outside_quotes(text):
    items, current, quoted = [], "", False
    for c in text:
        if c == '"':
            quoted = not quoted
        if c == "," and not quoted:
            items.append(current)
            current = ""
        else:
            current += c
    items.append(current)
    return items


class Exchange:
    def __init__(self, sock, server, local, domain):
        self.sock = sock
        self.server = server
        self.local = local
        self.domain = domain

    def build(self, method, uri, user, target, call_id, tag, cseq, branch, extra, to_tag=""):
        body = ""
        headers = [
            f"{method} {uri} SIP/2.0",
            f"Via: SIP/2.0/UDP {self.local[0]}:{self.local[1]};branch={branch};rport",
            "Max-Forwards: 70",
            f"From: <sip:{user}@{self.domain}>;tag={tag}",
            f"To: <sip:{target}@{self.domain}>" + (f";tag={to_tag}" if to_tag else ""),
            f"Call-ID: {call_id}",
            f"CSeq: {cseq} {method}",
        ]
        if method != "ACK":
            headers.append(f"Contact: <sip:{user}@{self.local[0]}:{self.local[1]}>")
            headers.append("User-Agent: digest-probe")
            if method == "REGISTER":
                headers.append("Expires: 60")
            elif method == "SUBSCRIBE":
                headers += ["Event: message-summary", "Accept: application/simple-message-summary",
                            "Expires: 60"]
            elif method == "INVITE":
                body = (f"v=0\r\no=probe 1 1 IN IP4 {self.local[0]}\r\ns=-\r\nc=IN IP4 {self.local[0]}\r\n"
                        "t=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n")
                headers.append("Content-Type: application/sdp")
        headers += extra
        headers.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(headers) + "\r\n\r\n" + body).encode()

    def final_answer(self, call_id, cseq, method, limit):
        """The first final answer to the request: (code, headers), code 0 when none came."""
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return 0, {}
            self.sock.settimeout(left)
            try:
                data, _ = self.sock.recvfrom(65535)
            except socket.timeout:
                return 0, {}
            text = data.decode(errors="replace")
            lines = text.split("\r\n")
            if not lines[0].startswith("SIP/2.0 "):
                continue
            headers = {}
            for line in lines[1:]:
                if not line:
                    break
                name, _, value = line.partition(":")
                headers.setdefault(name.strip().lower(), value.strip())
            if headers.get("call-id") != call_id or headers.get("cseq") != f"{cseq} {method}":
                continue
            code = int(lines[0].split()[1])
            if code >= 200:
                return code, headers

    def acknowledge(self, uri, user, target, call_id, tag, cseq, branch, answer):
        to_tag = ""
        for item in answer.get("to", "").split(";")[1:]:
            key, _, value = item.partition("=")
            if key.strip().lower() == "tag":
                to_tag = value.strip()
        self.sock.sendto(self.build("ACK", uri, user, target, call_id, tag, cseq, branch, [], to_tag), self.server)

    def round(self, method, user, password, target, limit):
        """One round: [codes], [milliseconds]."""
        uri = f"sip:{self.domain}" if method == "REGISTER" else f"sip:{target}@{self.domain}"
        if method == "REGISTER":
            target = user
        call_id = os.urandom(8).hex() + "@probe"
        tag = os.urandom(4).hex()
        codes, times, extra = [], [], []
        for cseq in (1, 2):
            branch = "z9hG4bK" + os.urandom(6).hex()
            started = time.monotonic()
            self.sock.sendto(self.build(method, uri, user, target, call_id, tag, cseq, branch, extra), self.server)
            code, answer = self.final_answer(call_id, cseq, method, limit)
            times.append((time.monotonic() - started) * 1000.0)
            codes.append(code)
            if method == "INVITE" and code >= 300:
                self.acknowledge(uri, user, target, call_id, tag, cseq, branch, answer)
            if code != 401:
                break
            challenge = answer.get("www-authenticate", "")
            realm, nonce = parameter(challenge, "realm"), parameter(challenge, "nonce")
            cnonce, nc = os.urandom(4).hex(), "00000001"
            ha1 = md5(f"{user}:{realm}:{password}")
            ha2 = md5(f"{method}:{uri}")
            response = md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{ha2}")
            extra = [f'Authorization: Digest username="{user}",realm="{realm}",nonce="{nonce}",uri="{uri}",'
                     f'response="{response}",algorithm=MD5,qop=auth,nc={nc},cnonce="{cnonce}"']
        return codes, times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", default="127.0.0.1:5060")
    parser.add_argument("--bind", default="127.0.0.1:0")
    parser.add_argument("--domain", default="pbx.example.test")
    parser.add_argument("--case", action="append", required=True, help="NAME:METHOD:USER:PASSWORD[:TARGET]")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--limit", type=float, default=5.0, help="seconds to wait for each answer")
    parser.add_argument("--summary", action="store_true")
    parser.add_argument("--codes", action="store_true", help="print only each case's answers, as 401/403")
    options = parser.parse_args()

    host, port = options.server.rsplit(":", 1)
    bind_host, bind_port = options.bind.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((bind_host, int(bind_port)))
    exchange = Exchange(sock, (host, int(port)), sock.getsockname(), options.domain)

    cases = []
    for text in options.case:
        fields = text.split(":")
        name, method, user, password = fields[:4]
        target = fields[4] if len(fields) > 4 else user
        cases.append({"case": name, "method": method, "user": user, "password": password, "target": target,
                      "codes": [], "first": [], "second": []})
    order = list(cases)
    for _ in range(options.rounds):
        # A new order each round, so that no case always follows the same
        # one (and pays for what that one left the server to do).
        random.shuffle(order)
        for case in order:
            codes, times = exchange.round(case["method"], case["user"], case["password"], case["target"],
                                          options.limit)
            case["codes"].append(codes)
            case["first"].append(round(times[0], 3))
            if len(times) > 1:
                case["second"].append(round(times[1], 3))

    if options.codes:
        for case in cases:
            print(case["case"], " ".join("/".join(str(c) for c in codes) for codes in case["codes"]))
        return 0
    if not options.summary:
        for case in cases:
            print(json.dumps({k: case[k] for k in ("case", "codes", "first", "second")}))
        return 0
    # The medians count the rounds answered 401 then 403 alone: another
    # answer (a 503 of an overloaded server) is no answer about the account.
    for case in cases:
        counts = {}
        for codes in case["codes"]:
            key = "/".join(str(c) for c in codes)
            counts[key] = counts.get(key, 0) + 1
        kept = [i for i, codes in enumerate(case["codes"]) if codes == [401, 403]]
        # Index of each round's second time: rounds that stopped after one
        # request have none.
        second_at, n = {}, 0
        for i, codes in enumerate(case["codes"]):
            if len(codes) > 1:
                second_at[i] = n
                n += 1
        case["kept_first"] = [case["first"][i] for i in kept]
        case["kept_second"] = [case["second"][second_at[i]] for i in kept]
        first = statistics.median(case["kept_first"]) if kept else float("nan")
        second = statistics.median(case["kept_second"]) if kept else float("nan")
        answers = " ".join(f"{key}x{count}" for key, count in sorted(counts.items()))
        print(f"{case['case']:<14} answers {answers:<22} median challenge {first:7.3f} ms"
              f"  median refusal {second:7.3f} ms")
    # Cases come in pairs: an existing account, then the missing one.
    for existing, missing in zip(cases[0::2], cases[1::2]):
        for step, name in (("kept_first", "challenge"), ("kept_second", "refusal")):
            a = statistics.median(existing[step]) if existing[step] else float("nan")
            b = statistics.median(missing[step]) if missing[step] else float("nan")
            print(f"ratio {existing['case']} / {missing['case']} ({name}): {a / b:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
