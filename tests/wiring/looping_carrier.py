"""A carrier that sends every call it is given back to the exchange: it
places the first call (to the number given, with the Max-Forwards given),
and each INVITE the exchange sends it becomes a new call of its own (a new
Call-ID, the same caller) to that number, with the Max-Forwards it received
less one, as a hop does. A final refusal of one of its calls is passed back
as the answer to the INVITE that caused it; a CANCEL ends both. Once its
first calls have their final answers it writes a JSON line with the first
call's answer, the Max-Forwards and request URI of every INVITE the
exchange sent it and the final answers of the calls it sent back, and ends.

A carrier that is a back-to-back agent (mode "b2bua") starts each call of
its own with the first call's Max-Forwards, whatever it received; in mode
"delivering" it does so and calls the number the exchange dialled (a
forward to a number the exchange itself answers comes back to it); one that
also answers (mode "answering") takes every INVITE with 200 before it
sends the call back, and writes its line once one of its calls is refused,
with that refusal as the status. A carrier that keeps its calls (mode
"keeping") sends nothing back: it rings, and once it holds the INVITEs it
expects it refuses them all with 486.

Options after the mode, as name=value:
  back_from=ADDRESS  its own calls come from this address (another trunk);
                     it takes the exchange's INVITEs on both
  present=caller|dialled|fresh  the caller of a call sent back: the caller
                     of the INVITE received (the default), the number that
                     INVITE dialled, or a new number every time
  map=A:B,...        a call sent back for an INVITE that dialled A calls B
  callers=X,Y,...    the first calls' callers (default 4155550199); each
                     next one is placed once the exchange has sent as many
                     INVITEs as first calls went before it
  expect=N           mode "keeping": the INVITEs held before refusing them

usage: looping_carrier.py address port exchange_address exchange_port
       number max_forwards result_file timeout_seconds [mode] [name=value ...]"""
import itertools
import json
import select
import socket
import sys
import time

import sip_text

address, port = sys.argv[1], int(sys.argv[2])
exchange = (sys.argv[3], int(sys.argv[4]))
number, first_hops, result_file = sys.argv[5], int(sys.argv[6]), sys.argv[7]
deadline = time.monotonic() + float(sys.argv[8])
mode = sys.argv[9] if len(sys.argv) > 9 else "proxy"
options = dict(item.split("=", 1) for item in sys.argv[10:])
back_from = options.get("back_from", address)
present = options.get("present", "caller")
number_map = dict(pair.split(":", 1) for pair in options.get("map", "").split(",") if pair)
first_callers = options.get("callers", "4155550199").split(",")
expect = int(options.get("expect", "1"))

sockets = {}
for bound in dict.fromkeys([address, back_from]):
    sockets[bound] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sockets[bound].bind((bound, port))
counter = itertools.count(1)
fresh_numbers = itertools.count(4155551001)
# Our calls by Call-ID: the headers of the exchange's INVITE each one
# continues (None for a first call), and what our own INVITE said.
calls = {}
received = []
sent_back_answers = []
first_answers = {}
held = []


def invite(caller, hops, caused_by, dialled=None, caused_on=None):
    number_called = dialled or number
    n = next(counter)
    call_id = "loop-%d@%s" % (n, back_from)
    branch = "z9hG4bK-loop-%d" % n
    body = sip_text.sdp(back_from, 7000 + 2 * n)
    lines = [
        "INVITE sip:%s@%s:%d SIP/2.0" % (number_called, exchange[0], exchange[1]),
        "Via: SIP/2.0/UDP %s:%d;branch=%s" % (back_from, port, branch),
        "From: <sip:%s@%s>;tag=loop%d" % (caller, back_from, n),
        "To: <sip:%s@%s>" % (number_called, exchange[0]),
        "Call-ID: " + call_id,
        "CSeq: 1 INVITE",
        "Contact: <sip:carrier@%s:%d>" % (back_from, port),
        "Max-Forwards: %d" % hops,
        "Content-Type: application/sdp",
        "Content-Length: %d" % len(body),
    ]
    calls[call_id] = {"caused_by": caused_by, "caused_on": caused_on, "lines": lines}
    sockets[back_from].sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), exchange)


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
    sockets[back_from].sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), exchange)


def user_of(name_addr):
    uri = name_addr.split("<", 1)[-1].split(">", 1)[0]
    return uri.split(":", 1)[-1].split("@", 1)[0].split(";", 1)[0]


def finish(status):
    with open(result_file, "w") as out:
        out.write(json.dumps({"status": status, "hops": [hops for hops, _ in received],
                              "uris": [uri for _, uri in received], "sent_back": sent_back_answers,
                              "first": [first_answers.get(caller, 0) for caller in first_callers]}) + "\n")
    sys.exit(0)


def place_next_first_call():
    placed = sum(1 for value in calls.values() if value["caused_by"] is None)
    if placed < len(first_callers) and len(received) >= placed:
        invite(first_callers[placed], first_hops, None)


def caller_sent_back(headers, dialled):
    if present == "dialled":
        return dialled
    if present == "fresh":
        return str(next(fresh_numbers))
    return user_of(sip_text.header(headers, "from"))


place_next_first_call()
while time.monotonic() < deadline:
    ready, _, _ = select.select(list(sockets.values()), [], [], max(0.01, deadline - time.monotonic()))
    if not ready:
        break
    sock = ready[0]
    data, source = sock.recvfrom(65535)
    first, headers, _ = sip_text.parse(data)
    method = first.split(" ")[0]
    if first.startswith("SIP/2.0"):
        call_id = sip_text.header(headers, "call-id")
        status = int(first.split(" ")[1])
        if call_id not in calls or status < 200 or "INVITE" not in sip_text.header(headers, "cseq"):
            continue
        ack(call_id, headers, status)
        caused_by = calls[call_id]["caused_by"]
        if caused_by is None:
            first_answers[user_of(calls[call_id]["lines"][2].split(" ", 1)[1])] = status
        else:
            sent_back_answers.append(status)
        if mode == "answering":
            if status >= 300:
                finish(status)
            continue
        if caused_by is None and len(first_answers) == len(first_callers):
            finish(first_answers[first_callers[0]])
        if caused_by is not None and status >= 300:
            calls[call_id]["caused_on"].sendto(sip_text.answer_to(caused_by, "%d Passed Back" % status, "back"), exchange)
        continue
    if method == "INVITE":
        hops = int(sip_text.header(headers, "max-forwards") or "70")
        request_uri = first.split(" ")[1]
        received.append((hops, request_uri))
        sock.sendto(sip_text.answer_to(headers, "100 Trying", ""), source)
        dialled = request_uri.split(":", 1)[-1].split("@", 1)[0].split(";", 1)[0]
        if mode == "keeping":
            sock.sendto(sip_text.answer_to(headers, "180 Ringing", "back"), source)
            held.append((sock, headers, source))
            place_next_first_call()
            if len(held) == expect:
                for holder, held_headers, held_source in held:
                    holder.sendto(sip_text.answer_to(held_headers, "486 Busy Here", "back"), held_source)
            continue
        if mode == "answering":
            own = sock.getsockname()[0]
            contact = "Contact: <sip:carrier@%s:%d>\r\nContent-Type: application/sdp" % (own, port)
            sock.sendto(sip_text.answer_to(headers, "200 OK", "back", contact, sip_text.sdp(own, 7000)), source)
        called_back = number_map.get(dialled, dialled if mode == "delivering" else None)
        invite(caller_sent_back(headers, dialled), first_hops if mode != "proxy" else hops - 1, headers, called_back,
               sock)
        place_next_first_call()
    elif method == "CANCEL":
        sock.sendto(sip_text.answer_to(headers, "200 OK", "back"), source)
        for value in calls.values():
            caused = value["caused_by"]
            if caused is not None and sip_text.header(caused, "call-id") == sip_text.header(headers, "call-id"):
                sock.sendto(sip_text.answer_to(caused, "487 Request Terminated", "back"), source)
        for holder, held_headers, held_source in held:
            if sip_text.header(held_headers, "call-id") == sip_text.header(headers, "call-id"):
                holder.sendto(sip_text.answer_to(held_headers, "487 Request Terminated", "back"), held_source)
    elif method == "ACK":
        continue
    elif method in ("OPTIONS", "BYE", "REGISTER"):
        sock.sendto(sip_text.answer_to(headers, "200 OK", "back"), source)
finish(0)
