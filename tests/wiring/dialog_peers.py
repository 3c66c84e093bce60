#!/usr/bin/env python3
"""Who may speak in a call's dialog, tried against a started vantrel with raw
SIP phones (sip_phone.py) and a carrier on 127.0.0.2:5080 (trunk First).
Each mode prints one JSON object of what the phones saw.

  strangers  41 calls 40, who answers. A colleague (42, registered, from his
             own socket), a stranger (127.0.0.99, no registration) and the
             leg's own phones with a From tag of their own send every
             in-dialog method into 41's and into 40's dialog, with the right
             Call-ID and the server's tag. Then 42 calls 40 with the Call-ID
             of that live call.
  own        the same requests from the leg's own peers: 41's phone holds,
             refreshes, sends a digit and transfers to 42; 41's phone behind
             a NAT that moved it (registered again from its new port, or
             answering the challenge from another); 40's phone sends a
             digit; the carrier holds and hangs up its call, where a stranger
             could not.
"""
import json
import sys

from sip_phone import new_token, phone, tag_of, uri_of
from sip_text import header, sdp

PASSWORDS = {"40": "secret40-Xq", "41": "secret41-Zw", "42": "secret42-Yv"}
ABROAD = "9011442079460000"


def registered(*phones):
    for p in phones:
        status, headers = p.register()
        if status != 200:
            raise SystemExit("registration of %s: %d" % (p.user, status))
        p.registration = header(headers, "call-id")


def hold_sdp(address, port):
    return sdp(address, port) + "a=sendonly\r\n"


def methods(sender):
    """Every in-dialog method, as (name, method, extra headers, body)."""
    return [
        ("BYE", "BYE", [], ""),
        ("re-INVITE", "INVITE", [], sdp(sender.address, sender.port + 1000)),
        ("UPDATE", "UPDATE", [], ""),
        ("INFO", "INFO", ["Signal: 5"], ""),
        ("REFER", "REFER", ["Refer-To: <sip:42@pbx.example.test>"], ""),
        ("REFER abroad", "REFER", ["Refer-To: <sip:%s@pbx.example.test>" % ABROAD], ""),
        ("NOTIFY", "NOTIFY", ["Event: refer", "Subscription-State: active"], ""),
        ("PRACK", "PRACK", ["RAck: 1 1 INVITE"], ""),
    ]


class side:
    """One party's view of a dialog: its From (with its tag), the To with
    the server's tag, the Call-ID and the target."""

    def __init__(self, local, remote, call_id, target):
        self.local, self.remote, self.call_id, self.target = local, remote, call_id, target
        self.cseq = 100


def caller_side(d):
    return side(d.local, d.remote, d.call_id, d.target)


def callee_side(p):
    """The dialog of the last call the phone was given."""
    call_id = header(p.received("INVITE")[-1][2], "call-id")
    invite = p.invites[call_id]
    return side(p.dialogs[call_id].local, header(invite, "from"), call_id, uri_of(header(invite, "contact")))


def with_tag(name_addr, tag):
    return name_addr.split(";tag=", 1)[0] + ";tag=" + tag


def send_in(sender, s, method, extra=(), body="", local=None):
    """A request of the dialog from the sender's socket; its final status."""
    s.cseq += 2
    status, _, cseq = sender.transaction(method, s.target, local or s.local, s.remote, s.call_id, s.cseq,
                                         list(extra), body, timeout=4.0)
    s.cseq = cseq
    return status


def connected_call(caller, callee, to_user):
    status, d = caller.call(to_user)
    if d is None:
        raise SystemExit("call %s -> %s: %d" % (caller.user, to_user, status))
    callee.wait_for(lambda: bool(callee.received("ACK")), 5)
    return d


def strangers():
    p40 = phone("40", PASSWORDS["40"], 5080)
    p41 = phone("41", PASSWORDS["41"], 5070)
    p42 = phone("42", PASSWORDS["42"], 5090, ring="busy")
    stranger = phone("41", "", 5099, address="127.0.0.99")
    carrier = phone("carrier", "", 5080, address="127.0.0.2")
    registered(p40, p41, p42)
    d = connected_call(p41, p40, "40")
    sides = {"41": caller_side(d), "40": callee_side(p40)}
    own = {"41": p41, "40": p40}
    result = {}
    for leg in ("41", "40"):
        s = sides[leg]
        for who, sender in (("colleague", p42), ("stranger", stranger), ("wrong From tag", own[leg])):
            for name, method, extra, body in methods(sender):
                local = with_tag(s.local, new_token("x")) if who == "wrong From tag" else None
                result["%s into %s: %s" % (who, leg, name)] = send_in(sender, s, method, extra, body, local)
    # Nothing of it reached a phone or the carrier.
    result["40 INVITEs"] = len(p40.received("INVITE"))
    result["40 got BYE"] = bool(p40.received("BYE"))
    result["41 got BYE"] = bool(p41.received("BYE"))
    result["42 rung"] = bool(p42.received("INVITE"))
    result["carrier rung"] = bool(carrier.received("INVITE"))
    result["40 got other requests"] = sorted({r[1] for r in p40.requests} - {"INVITE", "ACK"})
    result["41 got requests"] = sorted({r[1] for r in p41.requests})

    # 42's own call with the live Call-ID: a dialog of its own.
    p42.ring = "answer"
    status, other = p42.call("40", call_id=d.call_id)
    result["second INVITE"] = status
    result["second dialog's tag differs"] = other is not None and tag_of(other.remote) != tag_of(d.remote)
    result["second INVITE rang 40"] = len(p40.received("INVITE")) == 2
    if other is not None:
        result["second hangs up"] = p42.in_dialog(other, "BYE")
    result["41 got BYE after"] = bool(p41.received("BYE"))
    # The call itself is still there, and its own caller ends it.
    result["41 hangs up"] = send_in(p41, sides["41"], "BYE")
    result["40 got BYE at last"] = p40.wait_for(lambda: bool(p40.received("BYE", sides["40"].call_id)), 5)
    return result


def own():
    p40 = phone("40", PASSWORDS["40"], 5080)
    p41 = phone("41", PASSWORDS["41"], 5070)
    p42 = phone("42", PASSWORDS["42"], 5090)
    carrier = phone("carrier", "", 5080, address="127.0.0.2")
    stranger = phone("x", "", 5099, address="127.0.0.99")
    registered(p40, p41, p42)
    result = {}
    d = connected_call(p41, p40, "40")
    s41, s40 = caller_side(d), callee_side(p40)
    result["41 holds"] = send_in(p41, s41, "INVITE", body=hold_sdp(p41.address, p41.port + 1000))
    result["41 refreshes"] = send_in(p41, s41, "UPDATE")
    result["41 sends a digit"] = send_in(p41, s41, "INFO", ["Signal: 5"])
    result["40 sends a digit"] = send_in(p40, s40, "INFO", ["Signal: 7"])
    # The NAT gave 41's phone a new port; it registers again from there
    # (the same registration) and goes on from it.
    moved = phone("41", PASSWORDS["41"], 5071)
    status, _ = moved.register(call_id=p41.registration)
    result["41 registers again"] = status
    result["41 refreshes from its new port"] = send_in(moved, s41, "INVITE",
                                                      body=sdp(moved.address, moved.port + 1000))
    # From a port it never registered: it proves the account when asked.
    again = phone("41", PASSWORDS["41"], 5072)
    result["41 sends a digit from another port"] = send_in(again, s41, "INFO", ["Signal: 9"])
    result["41 answered a challenge there"] = len([r for r in again.responses if r[0] == 401]) == 1
    result["41 transfers to 42"] = send_in(p41, s41, "REFER", ["Refer-To: <sip:42@pbx.example.test>",
                                                               "Referred-By: <sip:41@pbx.example.test>"])
    result["42 rung"] = p42.wait_for(lambda: bool(p42.received("INVITE")), 8)
    result["40 got BYE"] = bool(p40.received("BYE"))

    sc, c = carrier.call("", uri="sip:9785550140@127.0.0.1", from_user="4155550101")
    result["carrier calls 40"] = sc
    if c is None:
        return result
    sc = caller_side(c)
    result["carrier holds"] = send_in(carrier, sc, "INVITE", body=hold_sdp(carrier.address, carrier.port + 1000))
    result["carrier sends a digit"] = send_in(carrier, sc, "INFO", ["Signal: 3"])
    result["stranger ends the carrier's call"] = send_in(stranger, sc, "BYE")
    result["carrier hangs up"] = send_in(carrier, sc, "BYE")
    result["40 got BYE of the carrier's call"] = p40.wait_for(
        lambda: len(p40.received("BYE")) >= 1 and header(p40.received("BYE")[-1][2], "call-id") ==
        header(p40.received("INVITE")[-1][2], "call-id"), 5)
    return result


def main():
    mode = sys.argv[1]
    result = {"strangers": strangers, "own": own}[mode]()
    print(json.dumps(result, sort_keys=True))
    sys.stdout.flush()


main()
