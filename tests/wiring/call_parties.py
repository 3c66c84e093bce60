#!/usr/bin/env python3
"""Who may replace a leg of a call, tried against a started vantrel with raw
SIP phones (sip_phone.py). Each mode prints one JSON object of what the
phones saw.

  hunt    43 calls hunt group 60, which rings 40 and 41; 40 answers; 41's
          phone answers the CANCEL but never sends its 487. 41 then calls
          42 and sends, in that call, a REFER whose Replaces names the
          INVITE the exchange sent 41.
  trunk   two outside callers X and Y come in by the carrier on 127.0.0.2
          (trunk First, which may transfer): X talks to 40, Y to 41. Y sends
          a REFER naming X's Call-ID. Then Y calls 40 a second time and
          names that call of its own, through trunk First, then through
          trunk Second on 127.0.0.3 (which may not transfer).
  queue   40 (A), then 41 (B) wait in queue 500 while its agent 43 rings;
          42 picks B up by an INVITE with Replaces naming B's call, talks
          and hangs up.
  withheld  for each row of WITHHELD, through trunk First: a caller X
          withheld by the row's first word talks to 40, a caller Y withheld
          by its second word (a Privacy header where the row says so) talks
          to 41 and sends a REFER naming X's call. Then the control: one
          caller with a number talks to 41, calls 40 and joins the two.
"""
import json
import sys
import threading
import time

from sip_phone import phone, uri_of
from sip_text import header

PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw", "42": "secret42-Yv", "43": "secret43-Qr"}


def escaped(call_id):
    return call_id.replace("@", "%40").replace(";", "%3B")


def registered(*phones):
    for p in phones:
        status, _ = p.register()
        if status != 200:
            raise SystemExit("registration of %s: %d" % (p.user, status))


class placed(threading.Thread):
    """A call placed in the background; result: (status, dialog)."""

    def __init__(self, caller, to_user, **options):
        super().__init__(daemon=True)
        self.caller, self.to_user, self.options = caller, to_user, options
        self.result = None
        self.start()

    def run(self):
        self.result = self.caller.call(self.to_user, timeout=20.0, **self.options)

    def wait(self, timeout=25.0):
        self.join(timeout)
        return self.result or (0, None)


def bye_within(p, call_id, timeout):
    return p.wait_request("BYE", timeout, call_id) is not None


def hunt():
    p40 = phone("40", PASSWORDS["40"], 5080, ring="hold")
    p41 = phone("41", PASSWORDS["41"], 5070, ring="ring-no-487")
    p42 = phone("42", PASSWORDS["42"], 5090)
    p43 = phone("43", PASSWORDS["43"], 5094)
    registered(p40, p41, p42)
    call = placed(p43, "60")
    ring40 = p40.wait_request("INVITE", 10)
    ring41 = p41.wait_request("INVITE", 10)
    if ring40 is None or ring41 is None:
        return {"error": "the group did not ring both members"}
    p40.answer(header(ring40[2], "call-id"))
    status, outside = call.wait()
    cancelled = p41.wait_request("CANCEL", 10) is not None
    rung_41 = header(ring41[2], "call-id")
    talk, consult = p41.call("42")
    refer = p41.in_dialog(consult, "REFER", [
        "Refer-To: <sip:60@pbx.example.test?Replaces=%s>" % escaped(rung_41),
        "Referred-By: <sip:41@pbx.example.test>"]) if consult else 0
    # What the REFER did shows at once: the answering member's call ends
    # with its BYE when the REFER is taken.
    ended_40 = bye_within(p40, header(ring40[2], "call-id"), 3)
    result = {"answered": status, "cancelled": cancelled, "consultation": talk, "refer": refer,
              "40 got BYE": ended_40, "42 got BYE": bool(p42.received("BYE"))}
    if outside:
        result["caller hangs up"] = p43.in_dialog(outside, "BYE")
        result["40 got BYE after"] = bye_within(p40, header(ring40[2], "call-id"), 5)
    if consult:
        p41.in_dialog(consult, "BYE")
    return result


def trunk():
    p40 = phone("40", PASSWORDS["40"], 5080)
    p41 = phone("41", PASSWORDS["41"], 5070)
    first = phone("carrier", "", 5080, address="127.0.0.2")
    second = phone("carrier", "", 5080, address="127.0.0.3")
    registered(p40, p41)
    result = {}
    sx, x = first.call("", uri="sip:9785550140@127.0.0.1", from_user="4155550101")
    sy, y = first.call("", uri="sip:9785550141@127.0.0.1", from_user="4155550102")
    result["calls"] = [sx, sy]
    if not x or not y:
        return result
    result["another caller's call"] = first.in_dialog(y, "REFER", [
        "Refer-To: <sip:40@pbx.example.test?Replaces=%s>" % escaped(x.call_id),
        "Referred-By: <sip:4155550102@127.0.0.2>"])
    result["40 got BYE"] = bye_within(p40, None, 3)
    result["41 got BYE"] = bool(p41.received("BYE"))
    result["X got BYE"] = bool(first.received("BYE", x.call_id))
    for name, carrier in (("by Second", second), ("by First", first)):
        # Y, over this carrier, talks to 41 and also calls 40; it joins the
        # two by naming its own second call.
        s1, talk = carrier.call("", uri="sip:9785550141@127.0.0.1", from_user="4155550102")
        s2, own = carrier.call("", uri="sip:9785550140@127.0.0.1", from_user="4155550102")
        if not talk or not own:
            result[name] = [s1, s2]
            continue
        # The phones' own dialogs of these two calls.
        rung = [header(p.received("INVITE")[-1][2], "call-id") for p in (p41, p40)]
        result[name] = carrier.in_dialog(talk, "REFER", [
            "Refer-To: <sip:40@pbx.example.test?Replaces=%s>" % escaped(own.call_id),
            "Referred-By: <sip:4155550102@%s>" % carrier.address])
        # A refused REFER changes nothing; a taken one joins the phones, and
        # ends the carrier's two legs.
        result[name + ": carrier legs ended"] = bye_within(carrier, talk.call_id, 3) and \
            bye_within(carrier, own.call_id, 3)
        result[name + ": phones ended"] = bool(p41.received("BYE", rung[0])) or bool(p40.received("BYE", rung[1]))
        if result[name] != 202:
            carrier.in_dialog(talk, "BYE")
            carrier.in_dialog(own, "BYE")
    for d in (x, y):
        first.in_dialog(d, "BYE")
    return result


def queue():
    a = phone("40", PASSWORDS["40"], 5080)
    b = phone("41", PASSWORDS["41"], 5070)
    picker = phone("42", PASSWORDS["42"], 5090)
    agent = phone("43", PASSWORDS["43"], 5094, ring="ring")
    registered(agent)
    call_a = placed(a, "500")
    sa, da = call_a.wait()
    call_b = placed(b, "500")
    sb, db = call_b.wait()
    result = {"waiting": [sa, sb]}
    if not da or not db:
        return result
    sp, picked = picker.call("500", extra=["Replaces: %s" % db.call_id])
    result["pickup"] = sp
    # Whom the picker is shown he talks to: the answer, and the updates the
    # exchange sends in the dialog once the call is joined.
    shown = set()

    def named(headers):
        for name in ("p-asserted-identity", "remote-party-id"):
            if header(headers, name):
                shown.add(uri_of(header(headers, name)).split(":", 1)[-1].split("@", 1)[0])
    if picked:
        named(picker.last_final)
        updates = lambda: picker.received("INVITE", picked.call_id) + picker.received("UPDATE", picked.call_id)
        picker.wait_for(lambda: len(updates()) > 0, 2)
        for r in updates():
            named(r[2])
    result["picker shown"] = sorted(shown)
    if picked:
        result["picker hangs up"] = picker.in_dialog(picked, "BYE")
    # B's call ends with the picker's; A, who was not named, still waits.
    result["B got BYE"] = bye_within(b, db.call_id, 5)
    result["A got BYE"] = bool(a.received("BYE", da.call_id))
    result["A hangs up"] = a.in_dialog(da, "BYE")
    return result


# (X's user, Y's user, Y's Privacy header or None): the words carriers write
# for a withheld number, in the cases they write them, an empty user and a
# name that is no number.
WITHHELD = [
    ("anonymous", "anonymous", None),
    ("restricted", "restricted", None),
    ("unavailable", "unavailable", "id"),
    ("unknown", "unknown", None),
    ("Private", "Private", "id;header"),
    ("withheld", "withheld", None),
    ("RESTRICTED", "RESTRICTED", "user"),
    ("anonymous", "Restricted", None),
    ("", "", None),
    ("caller", "caller", "id"),
]


def withheld():
    p40 = phone("40", PASSWORDS["40"], 5080)
    p41 = phone("41", PASSWORDS["41"], 5070)
    first = phone("carrier", "", 5080, address="127.0.0.2")
    registered(p40, p41)
    result = {"rows": len(WITHHELD)}
    for n, (victim, attacker, privacy) in enumerate(WITHHELD):
        row = "row %d " % n
        extra = ["Privacy: " + privacy] if privacy else []
        sx, x = first.call("", uri="sip:9785550140@127.0.0.1", from_user=victim)
        sy, y = first.call("", uri="sip:9785550141@127.0.0.1", from_user=attacker, extra=extra)
        result[row + "calls"] = [sx, sy]
        if not x or not y:
            continue
        rung_40 = header(p40.received("INVITE")[-1][2], "call-id")
        result[row + "refer"] = first.in_dialog(y, "REFER", [
            "Refer-To: <sip:40@pbx.example.test?Replaces=%s>" % escaped(x.call_id),
            "Referred-By: <sip:%s@127.0.0.2>" % attacker] + extra)
        # A REFER that is taken ends X's leg and 40's; the hang-ups that
        # follow find both calls still there (200, not 481) only when it
        # moved nothing.
        result[row + "X got BYE"] = bool(first.received("BYE", x.call_id))
        result[row + "40 got BYE"] = bool(p40.received("BYE", rung_40))
        result[row + "hang ups"] = [first.in_dialog(d, "BYE") for d in (x, y)]
    s1, talk = first.call("", uri="sip:9785550141@127.0.0.1", from_user="4155550102")
    s2, own = first.call("", uri="sip:9785550140@127.0.0.1", from_user="4155550102")
    result["control calls"] = [s1, s2]
    if talk and own:
        result["control refer"] = first.in_dialog(talk, "REFER", [
            "Refer-To: <sip:40@pbx.example.test?Replaces=%s>" % escaped(own.call_id),
            "Referred-By: <sip:4155550102@127.0.0.2>"])
        result["control: carrier legs ended"] = bye_within(first, talk.call_id, 3) and \
            bye_within(first, own.call_id, 3)
    return result


def main():
    mode = sys.argv[1]
    result = {"hunt": hunt, "trunk": trunk, "queue": queue, "withheld": withheld}[mode]()
    print(json.dumps(result, sort_keys=True))
    sys.stdout.flush()


main()
