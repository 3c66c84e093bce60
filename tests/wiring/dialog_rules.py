#!/usr/bin/env python3
"""The dialog rules peers rely on, tried against a started vantrel with raw
SIP phones (sip_phone.py): 40 calls 41. Prints one JSON object: the answers
to an INVITE that requires what no call here supports, to one with two
Replaces (in two lines or one) and one with a Replaces of no call, to a
BYE, NOTIFY and MESSAGE whose To tag names no dialog, to a NOTIFY in the
call and a REFER whose Replaces names two calls, to INFO, UPDATE and PRACK
for no dialog, to a CANCEL whose branch names no INVITE, and what reached
41 meanwhile."""
import json
import random
import re
from threading import Thread

from sip_phone import new_token, phone
from sip_text import all_headers, header


def main():
    p40 = phone("40", "secret40-Xq", 5080)
    p41 = phone("41", "secret41-Zw", 5070)
    result = {}
    status, _ = p41.register()
    result["registered"] = status
    for name, extra in (("x-no-such-option", ["Require: x-no-such-option"]), ("join", ["Require: join"])):
        status, _ = p40.call("41", extra=extra)
        result["require " + name] = [status, header(p40.last_final, "unsupported")]
    status, _ = p40.call("41", extra=["Replaces: one@host;to-tag=1;from-tag=2",
                                      "Replaces: two@host;to-tag=3;from-tag=4"])
    result["two replaces"] = status
    status, _ = p40.call("41", extra=["Replaces: one@host;to-tag=1;from-tag=2, two@host;to-tag=3;from-tag=4"])
    result["two replaces in one line"] = status
    status, _ = p40.call("41", extra=["Replaces: one@host;to-tag=1;from-tag=2"])
    result["one replaces of no call"] = status
    result["41 rung so far"] = len(p41.received("INVITE"))

    # A BYE with the right Call-ID and From tag but a To tag of no dialog.
    status, talk = p40.call("41")
    result["call"] = status
    if talk:
        wrong = talk.remote.rsplit(";tag=", 1)[0] + ";tag=" + new_token("x")
        saved = talk.remote
        talk.remote = wrong
        result["bye with a wrong to-tag"] = p40.in_dialog(talk, "BYE")
        talk.remote = saved
        result["info in the call"] = p40.in_dialog(talk, "INFO")
        # NOTIFY and MESSAGE that name no dialog, beside a NOTIFY in it.
        talk.remote = wrong
        result["notify with a wrong to-tag"] = p40.in_dialog(talk, "NOTIFY", ["Event: refer"])
        result["message with a wrong to-tag"] = p40.in_dialog(talk, "MESSAGE", ["Content-Type: text/plain"])
        talk.remote = saved
        result["notify in the call"] = p40.in_dialog(talk, "NOTIFY", ["Event: refer"])
        result["refer naming two calls"] = p40.in_dialog(talk, "REFER", [
            "Refer-To: <sip:42@pbx.example.test?Replaces=one%40host%3Bto-tag%3D1%3Bfrom-tag%3D2%2C"
            "two%40host%3Bto-tag%3D3%3Bfrom-tag%3D4>", "Referred-By: <sip:40@pbx.example.test>"])
        result["41 got BYE before"] = bool(p41.received("BYE"))
        result["bye"] = p40.in_dialog(talk, "BYE")
        result["41 got BYE"] = p41.wait_request("BYE", 5) is not None

    # Requests of a call for no call at all.
    for method in ("INFO", "UPDATE", "PRACK"):
        call_id = new_token("none") + "@127.0.0.1"
        extra = ["RAck: 1 1 INVITE"] if method == "PRACK" else []
        status, _, _ = p40.transaction(method, "sip:41@pbx.example.test",
                                       "<sip:40@pbx.example.test>;tag=" + new_token("f"),
                                       "<sip:41@pbx.example.test>", call_id, 1, extra)
        result[method + " for no dialog"] = status

    # A CANCEL whose branch is not its INVITE's, while 41 rings.
    p41.ring = "ring"
    rung = len(p41.received("INVITE"))
    answers = []
    caller = Thread(target=lambda: answers.append(p40.call("41", timeout=15)[0]), daemon=True)
    caller.start()
    if p41.wait_for(lambda: len(p41.received("INVITE")) > rung, 10):
        sent = p40.sent
        stray = p40.request_text("CANCEL", sent["uri"], sent["from"], sent["to"], sent["call_id"], sent["cseq"],
                                 branch=new_token("z9hG4bK"))
        since = p40.mark()
        p40.send(stray)
        result["stray cancel"] = p40.final_response(sent["call_id"], sent["cseq"], 5, method="CANCEL",
                                                    since=since)[0]
        # A CANCEL that was taken goes on to 41 at once.
        result["41 got CANCEL after the stray one"] = p41.wait_request("CANCEL", 2) is not None
        cancel = p40.request_text("CANCEL", sent["uri"], sent["from"], sent["to"], sent["call_id"], sent["cseq"],
                                  branch=sent["branch"])
        since = p40.mark()
        p40.send(cancel)
        result["cancel"] = p40.final_response(sent["call_id"], sent["cseq"], 5, method="CANCEL", since=since)[0]
        caller.join(15)
        result["cancelled invite"] = answers[0] if answers else 0
    result.update(registrations())
    print(json.dumps(result, sort_keys=True))


def bound(headers):
    """The contact URIs a 200 to REGISTER lists, sorted."""
    return sorted(re.findall(r"<(sip:[^>]*)>", " ".join(all_headers(headers, "contact"))))


def registrations():
    """40 has two devices, X and Y, each registered under its own Call-ID.
    X un-registers under a new Call-ID, then the account asks what is
    bound, then Y ends everything with "*" under a new Call-ID."""
    result = {}
    x = phone("40", "secret40-Xq", 5082)
    y = phone("40", "secret40-Xq", 5084)
    x_uri = "sip:40@127.0.0.1:5082"
    y_uri = "sip:40@127.0.0.1:5084"
    status, headers = x.register(call_id="x-first@127.0.0.1", contact="<%s>" % x_uri)
    result["x bound"] = [status, bound(headers)]
    status, headers = y.register(call_id="y-first@127.0.0.1", contact="<%s>" % y_uri)
    result["y bound"] = [status, bound(headers)]
    status, headers = x.register(expires=0, call_id="x-leaves@127.0.0.1", contact="<%s>" % x_uri)
    result["x unbound"] = [status, bound(headers)]
    status, headers = y.transaction("REGISTER", "sip:pbx.example.test", "<sip:40@pbx.example.test>;tag=q",
                                    "<sip:40@pbx.example.test>", "query@127.0.0.1", 1, ["Contact:"])[:2]
    result["query"] = [status, bound(headers)]
    status, headers = y.register(expires=0, call_id="y-leaves@127.0.0.1", contact="*")
    result["all unbound"] = [status, bound(headers)]
    status, headers = y.transaction("REGISTER", "sip:pbx.example.test", "<sip:40@pbx.example.test>;tag=q2",
                                    "<sip:40@pbx.example.test>", "query2@127.0.0.1", 1, ["Contact:"])[:2]
    result["query after"] = [status, bound(headers)]
    return result


random.seed()
main()
