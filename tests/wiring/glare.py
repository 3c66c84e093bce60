#!/usr/bin/env python3
"""Offers that cross, tried against a started vantrel with raw SIP phones
(sip_phone.py). 41 calls 40, 40 calls 42 and joins the two calls by a REFER
with Replaces; the exchange then sends a re-INVITE to the phone whose leg
carries the joined call. That phone behaves as the mode says; the script
prints one JSON object of what the phones saw.

  cross    the phone sends a re-INVITE of its own before it answers the
           exchange's, which must be refused 491; then it answers the
           exchange's with 200 and tries its own again.
  refuse1  the phone answers the exchange's re-INVITE 491 once; the
           exchange sends it again after its random wait, answered 200.
  refuse2  the phone answers it 491 twice; the exchange gives it up and the
           call goes on as it was.
Each mode ends with a re-INVITE of the phone (taken: 200), 41's BYE and the
BYE that reaches 42.
"""
import json
import sys
import threading
import time

from sip_phone import phone
from sip_text import answer_to, header, sdp

PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw", "42": "secret42-Yv"}


def escaped(call_id):
    return call_id.replace("@", "%40").replace(";", "%3B")


class glare_phone(phone):
    """A phone that meets the exchange's re-INVITEs as its mode says and
    keeps the dialogs it placed, so that it can send in them."""

    def __init__(self, user, port, mode):
        self.mode, self.refused, self.crossing, self.reinvites = mode, 0, None, []
        self.placed = {}
        super().__init__(user, PASSWORDS[user], port)

    def call(self, to_user, **options):
        status, d = super().call(to_user, **options)
        if d is not None:
            self.placed[d.call_id] = d
        return status, d

    def dialog_of(self, call_id):
        return self.placed.get(call_id) or self.dialogs.get(call_id)

    def reinvite(self, d, timeout=8.0):
        """A re-INVITE with our offer in the dialog; its final status (the
        ACK sent for any answer)."""
        d.cseq += 1
        status, headers, cseq = self.transaction("INVITE", d.target, d.local, d.remote, d.call_id, d.cseq,
                                                 body=sdp(self.address, self.port + 1000), timeout=timeout)
        d.cseq = cseq
        if status >= 300:
            self.ack_error(d.target, d.local, d.remote, d.call_id, cseq, self.sent["branch"])
        elif status >= 200:
            self.send("ACK %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bKack%d;rport\r\nMax-Forwards: 70\r\n"
                      "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d ACK\r\nContent-Length: 0\r\n\r\n" %
                      (d.target, self.address, self.port, cseq, d.local, d.remote, d.call_id, cseq))
        return status

    def serve(self, method, headers, source):
        to_tag = ";tag=" in header(headers, "to")
        if method != "INVITE" or not to_tag or self.mode == "answer":
            return super().serve(method, headers, source)
        self.reinvites.append(time.monotonic())
        contact = "Contact: <sip:%s@%s:%d>\r\nContent-Type: application/sdp" % (self.user, self.address, self.port)
        taken = answer_to(headers, "200 OK", "", contact, sdp(self.address, self.port + 1000))
        if self.mode == "cross" and self.crossing is None:
            # Our own re-INVITE goes first; the exchange's waits for our
            # answer meanwhile.
            self.crossing = 0
            d = self.dialog_of(header(headers, "call-id"))

            def cross():
                self.crossing = self.reinvite(d)
                self.send(taken, source)
            threading.Thread(target=cross, daemon=True).start()
            return
        wanted = {"refuse1": 1, "refuse2": 2}.get(self.mode, 0)
        if self.refused < wanted:
            self.refused += 1
            self.send(answer_to(headers, "491 Request Pending", ""), source)
            return
        self.send(taken, source)


def main():
    mode = sys.argv[1]
    p40 = phone("40", PASSWORDS["40"], 5080)
    p41 = glare_phone("41", 5070, mode)
    p42 = glare_phone("42", 5090, mode)
    result = {}
    for p in (p40, p41, p42):
        status, _ = p.register()
        result["registered " + p.user] = status
    first_status, first = p41.call("40")
    consult_status, consult = p40.call("42")
    result["calls"] = [first_status, consult_status]
    if not first or not consult:
        print(json.dumps(result, sort_keys=True))
        return
    rung_40 = header(p40.received("INVITE")[-1][2], "call-id")
    result["refer"] = p40.in_dialog(p40.dialogs[rung_40], "REFER", [
        "Refer-To: <sip:42@pbx.example.test?Replaces=%s>" % escaped(consult.call_id),
        "Referred-By: <sip:40@pbx.example.test>"])
    # The exchange's re-INVITE reaches the phone whose leg carries the
    # joined call; the retry, if any, comes after its wait.
    wanted = {"refuse1": 2, "refuse2": 2}.get(mode, 1)
    got = lambda: max(len(p41.reinvites), len(p42.reinvites)) >= wanted
    end = time.monotonic() + 10
    while not got() and time.monotonic() < end:
        p42.wait_for(got, 0.1) or p41.wait_for(got, 0.1)
    target = p42 if len(p42.reinvites) >= len(p41.reinvites) else p41
    result["re-INVITE to"] = target.user if target.reinvites else ""
    if mode == "cross":
        target.wait_for(lambda: target.crossing not in (None, 0), 10)
        result["crossing re-INVITE"] = target.crossing
    if len(target.reinvites) >= 2:
        result["retry after ms"] = int((target.reinvites[1] - target.reinvites[0]) * 1000)
    result["re-INVITEs"] = len(target.reinvites)
    # The call goes on: the phone's own re-INVITE is taken, nobody was
    # hung up, and 41's BYE ends it at 42.
    joined_call = header(p42.received("INVITE")[0][2], "call-id")
    joined_42 = p42.dialog_of(joined_call)
    # The exchange's re-INVITE is over only once its answer is acknowledged:
    # a re-INVITE of the phone before that ACK crosses it, and 491 would be
    # right.
    p42.wait_for(lambda: len([r for r in p42.requests if r[1] == "ACK" and header(r[2], "call-id") == joined_call])
                 >= 1 + len(p42.reinvites), 5)
    result["phone re-INVITE after"] = p42.reinvite(joined_42)
    result["BYE before"] = [bool(p41.received("BYE")), bool(p42.received("BYE"))]
    result["41 hangs up"] = p41.in_dialog(first, "BYE")
    result["42 got BYE"] = p42.wait_request("BYE", 5) is not None
    print(json.dumps(result, sort_keys=True))
    sys.stdout.flush()


main()
