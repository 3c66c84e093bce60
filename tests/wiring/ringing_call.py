#!/usr/bin/env python3
"""A carrier's caller on 127.0.0.2 calls 41's direct number; 41's phone
only rings, until the call is ended from outside it (the test ends it from
the call list page). Prints one JSON object: how 41 registered, the final
answer the caller got, and whether 41's phone got a CANCEL and no BYE."""
import json
import sys

from sip_phone import phone

p41 = phone("41", "secret41-Zw", 5070, ring="hold")
registered, _ = p41.register()
carrier = phone("carrier", "", 5080, address="127.0.0.2")
status, _ = carrier.call("", uri="sip:9785550141@127.0.0.1", from_user="4155550123", timeout=60.0)
cancelled = p41.wait_request("CANCEL", 10) is not None
print(json.dumps({"registered": registered, "caller": status, "41 got CANCEL": cancelled,
                  "41 got BYE": bool(p41.received("BYE"))}, sort_keys=True))
sys.stdout.flush()
