#!/usr/bin/python3
"""Reads the messages smtp_sink.py stored (--store DIR) as one mbox through
Python's mailbox module and prints, per message, what the email package
makes of it, one "key=value" line each: message, subject, to, then per
leaf part "part=" type, the longest and the shortest but last line of its
Base64 text (0 when not Base64), and the decoded text on one line (CR and
LF as blanks).

report_mail_check.py DIR
"""
import email.policy
import mailbox
import os
import re
import sys
import tempfile

folder = sys.argv[1]
names = sorted((n for n in os.listdir(folder) if re.match(r"mail-\d+\.eml$", n)),
               key=lambda n: int(n[5:-4]))
with tempfile.TemporaryDirectory() as scratch:
    box = mailbox.mbox(os.path.join(scratch, "all.mbox"), factory=None, create=True)
    for name in names:
        with open(os.path.join(folder, name), "rb") as stored:
            box.add(mailbox.mboxMessage(stored.read()))
    box.flush()
    for index, stored in enumerate(box):
        msg = email.message_from_bytes(stored.as_bytes(), policy=email.policy.default)
        print("message=%d" % index)
        print("subject=%s" % msg["subject"])
        print("to=%s" % msg["to"])
        for part in msg.walk():
            if part.is_multipart():
                continue
            longest = shortest = 0
            if (part.get("Content-Transfer-Encoding") or "").lower() == "base64":
                lines = [l for l in part.get_payload(decode=False).split("\n") if l.strip()]
                lengths = [len(l.rstrip("\r")) for l in lines]
                longest = max(lengths) if lengths else 0
                shortest = min(lengths[:-1]) if len(lengths) > 1 else longest
            text = (part.get_payload(decode=True) or b"").decode("utf-8", "replace")
            print("part=%s|%d|%d|%s" % (part.get_content_type(), longest, shortest,
                                        text.replace("\r", " ").replace("\n", " ")))
    box.close()
