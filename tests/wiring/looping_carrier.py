"""A carrier that sends every call it is given back to the exchange: it
places the first call (to the number given, with the Max-Forwards given),
and each INVITE the exchange sends it becomes a new call of its own (a new
Call-ID, the same caller) to that number, with the Max-Forwards it received
less one, as a hop does. A final refusal of one of its calls is passed back
as the answer to the INVITE that caused it; a CANCEL ends both. Once its
first call has its final answer it writes a JSON line with that answer and
the Max-Forwards of every INVITE the exchange sent it, and ends.

A carrier that is a back-to-back agent (mode "b2bua") starts each call of
its own with the first call's Max-Forwards, whatever it received; in mode
"delivering" it does so and calls the number the exchange dialled (a
forward to a number the exchange itself answers comes back to it); one that
also answers (mode "answering") takes every INVITE with 200 before it
sends the call back, and writes its line once one of its calls is refused,
with that refusal as the status.

usage: looping_carrier.py address port exchange_address exchange_port
       number max_forwards result_file timeout_seconds [mode]"""
import itertools
import json
import socket
import sys
import time

import sip_text

address, port = sys.argv[1], int(sys.argv[2])
exchange = (sys.argv[3], int(sys.argv[4]))
number, first_hops, result_file = sys.argv[5], int(sys.argv[6]), sys.argv[7]
deadline = time.monotonic() + float(sys.argv[8])
mode = sys.argv[9] if len(sys.argv) > 9 else "proxy"

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, port))
counter = itertools.count(1)
# Our calls by Call-ID: the headers of the exchange's INVITE each one
# continues (None for the first call), and what our own INVITE said.
calls = {}
received_hops = []


def invite(caller, hops, caused_by, dialled=None):
    number_called = dialled or number
    n = next(counter)
    call_id = "loop-%d@%s" % (n, address)
    branch = "z9hG4bK-loop-%d" % n
    body = sip_text.sdp(address, 7000 + 2 * n)
    lines = [
        "INVITE sip:%s@%s:%d SIP/2.0" % (number_called, exchange[0], exchange[1]),
        "Via: SIP/2.0/UDP %s:%d;branch=%s" % (address, port, branch),
        "From: <sip:%s@%s>;tag=loop%d" % (caller, address, n),
        "To: <sip:%s@%s>" % (number_called, exchange[0]),
        "Call-ID: " + call_id,
        "CSeq: 1 INVITE",
        "Contact: <sip:carrier@%s:%d>" % (address, port),
        "Max-Forwards: %d" % hops,
        "Content-Type: application/sdp",
        "Content-Length: %d" % len(body),
    ]
    calls[call_id] = {"caused_by": caused_by, "lines": lines}
    sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), exchange)


def ack(call_id, headers, status):
    sent = calls[call_id]["lines"]
    # The ACK of a 2xx is a transaction of its own (RFC 3261 13.2.2.4).
    via = sent[1] if status >= 300 else sent[1].rsplit("=", 1)[0] + "=z9hG4bK-ack-" + call_id.split("@")[0]
    target = sent[0].split(" ")[1]
    if status < 300 and sip_text.header(headers, "contact"):
        target = sip_text.header(headers, "contact").split("<", 1)[-1].split(">", 1)[0]
    lines = ["ACK " + target + " SIP/2.0", via, sent[2],
             "To: " + sip_text.header(headers, "to"), "Call-ID: " + call_id, "CSeq: 1 ACK",
             "Max-Forwards: 70", "Content-Length: 0"]
    sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), exchange)


def user_of(name_addr):
    uri = name_addr.split("<", 1)[-1].split(">", 1)[0]
    return uri.split(":", 1)[-1].split("@", 1)[0].split(";", 1)[0]


def finish(status):
    with open(result_file, "w") as out:
        out.write(json.dumps({"status": status, "hops": received_hops}) + "\n")
    sys.exit(0)


invite("4155550199", first_hops, None)
while time.monotonic() < deadline:
    sock.settimeout(max(0.01, deadline - time.monotonic()))
    try:
        data, source = sock.recvfrom(65535)
    except (socket.timeout, OSError):
        break
    first, headers, _ = sip_text.parse(data)
    method = first.split(" ")[0]
    if first.startswith("SIP/2.0"):
        call_id = sip_text.header(headers, "call-id")
        status = int(first.split(" ")[1])
        if call_id not in calls or status < 200 or "INVITE" not in sip_text.header(headers, "cseq"):
            continue
        ack(call_id, headers, status)
        caused_by = calls[call_id]["caused_by"]
        if mode == "answering":
            if status >= 300:
                finish(status)
            continue
        if caused_by is None:
            finish(status)
        if status >= 300:
            sock.sendto(sip_text.answer_to(caused_by, "%d Passed Back" % status, "back"), exchange)
        continue
    if method == "INVITE":
        hops = int(sip_text.header(headers, "max-forwards") or "70")
        received_hops.append(hops)
        sock.sendto(sip_text.answer_to(headers, "100 Trying", ""), source)
        if mode == "answering":
            contact = "Contact: <sip:carrier@%s:%d>\r\nContent-Type: application/sdp" % (address, port)
            sock.sendto(sip_text.answer_to(headers, "200 OK", "back", contact, sip_text.sdp(address, 7000)), source)
        dialled = first.split(" ")[1].split(":", 1)[-1].split("@", 1)[0] if mode == "delivering" else None
        invite(user_of(sip_text.header(headers, "from")), first_hops if mode != "proxy" else hops - 1, headers,
               dialled)
    elif method == "CANCEL":
        sock.sendto(sip_text.answer_to(headers, "200 OK", "back"), source)
        for value in calls.values():
            caused = value["caused_by"]
            if caused is not None and sip_text.header(caused, "call-id") == sip_text.header(headers, "call-id"):
                sock.sendto(sip_text.answer_to(caused, "487 Request Terminated", "back"), source)
    elif method in ("OPTIONS", "BYE", "REGISTER"):
        sock.sendto(sip_text.answer_to(headers, "200 OK", "back"), source)
finish(0)
