#!/usr/bin/python3
"""Reads what smtp_sink.py recorded and prints, per accepted message, what
Python's email package makes of it, one "key=value" line each:
message, from, rcpt, tls, subject (decoded), to, cc, bcc (present/absent),
message_id, date, content_length (present/absent), nospace (the header
names written without a blank after the colon, comma-separated), strict
("ok" when the strict policy reads the message and every header without a
defect, else what it found), then one "part=" line per leaf part:
type|Content-ID|filename|payload hex.
Then "auth=" lines (mechanism|ok|tls) and "refused=" lines."""
import base64
import email
import email.policy
import json
import sys

index = 0
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if "auth" in entry:
        print("auth=%s|%s|%s" % (entry["auth"], entry["ok"], entry["tls"]))
        continue
    if "refused" in entry:
        print("refused=%s" % entry["refused"])
        continue
    raw = base64.b64decode(entry["data"])
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    print("message=%d" % index)
    index += 1
    print("from=%s" % entry["from"])
    print("rcpt=%s" % ",".join(entry["rcpt"]))
    print("tls=%s" % entry["tls"])
    print("subject=%s" % msg["subject"])
    print("to=%s" % msg["to"])
    print("cc=%s" % msg["cc"])
    print("bcc=%s" % ("present" if msg["bcc"] is not None or b"bea@" in raw else "absent"))
    print("message_id=%s" % msg["message-id"])
    print("date=%s" % msg["date"])
    print("content_length=%s" % ("present" if msg["content-length"] is not None else "absent"))
    head = raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    print("nospace=%s" % ",".join(line.split(b":", 1)[0].decode() for line in head
                                  if line[:1] not in (b" ", b"\t") and b":" in line
                                  and not line.split(b":", 1)[1].startswith(b" ")))
    try:
        strict = email.message_from_bytes(raw, policy=email.policy.strict)
        found = []
        for part in strict.walk():
            found += [type(d).__name__ for d in part.defects]
            for name, value in part.items():
                found += ["%s:%s" % (name, type(d).__name__) for d in value.defects]
        print("strict=%s" % (";".join(found) or "ok"))
    except Exception as error:
        print("strict=%s: %s" % (type(error).__name__, str(error).replace("\n", " ")))
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        print("part=%s|%s|%s|%s" % (part.get_content_type(), part.get("Content-ID", ""),
                                    part.get_filename() or "", payload.hex()))
