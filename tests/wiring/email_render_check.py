#!/usr/bin/python3
"""Reads the mails smtp_sink.py stored (--store DIR) and the JSON lines it
recorded, and writes for the Nth mail (mail-N.eml) what the test compares,
each as a file in OUT: N.subject (the decoded Subject), N.headers (the
message's header names, one a line), N.rcpt (the envelope recipients),
N.defects (what Python's email package found wrong, one a line), N.parts
(type|Content-ID of each leaf part), N.html (the HTML part, decoded, its cid: pictures saved beside it as
N-NAME), and
from headless Chromium showing N.html: N.shown (the page's innerText),
N.injected (how many elements carry the attribute data-injected) and N.png
(a screenshot of the whole page). Prints "done N" per mail, or "error: ...".

Usage: email_render_check.py STORE_DIR SINK_JSONL OUT_DIR
"""
import email
import email.policy
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_chromium import run_in_chromium  # noqa: E402


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(text)


def main():
    store, sink_log, out = sys.argv[1:4]
    recipients = [json.loads(line)["rcpt"] for line in open(sink_log) if '"data"' in line]
    names = sorted((f for f in os.listdir(store) if f.endswith(".eml")), key=lambda f: int(f[5:-4]))
    pages = []
    for name in names:
        n = int(name[5:-4])
        raw = open(os.path.join(store, name), "rb").read()
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        write(os.path.join(out, "%d.subject" % n), str(msg["subject"]))
        write(os.path.join(out, "%d.headers" % n), "".join(k + "\n" for k in msg.keys()))
        write(os.path.join(out, "%d.rcpt" % n), "".join(r + "\n" for r in recipients[n - 1]))
        defects = [type(d).__name__ for part in msg.walk() for d in part.defects]
        defects += [type(d).__name__ for d in getattr(msg["subject"], "defects", ())]
        write(os.path.join(out, "%d.defects" % n), "".join(d + "\n" for d in defects))
        parts, html, pictures = [], "", {}
        for part in msg.walk():
            if part.is_multipart():
                continue
            content_id = part.get("Content-ID", "")
            parts.append("%s|%s" % (part.get_content_type(), content_id))
            if part.get_content_type() == "text/html" and not html:
                html = part.get_content()
            elif content_id.startswith("<") and content_id.endswith(">"):
                pictures[content_id[1:-1]] = part.get_payload(decode=True)
        # The inline pictures as a mail program shows them: cid: links to
        # the parts, here saved beside the page.
        for content_id, data in pictures.items():
            saved = "%d-%s" % (n, os.path.basename(content_id))
            with open(os.path.join(out, saved), "wb") as picture:
                picture.write(data)
            html = html.replace('src="cid:%s"' % content_id, 'src="%s"' % saved)
        write(os.path.join(out, "%d.parts" % n), "".join(p + "\n" for p in parts))
        write(os.path.join(out, "%d.html" % n), html)
        pages.append(n)

    def show(driver):
        for n in pages:
            driver.get("file://" + os.path.abspath(os.path.join(out, "%d.html" % n)))
            write(os.path.join(out, "%d.shown" % n), driver.execute_script("return document.body.innerText"))
            write(os.path.join(out, "%d.injected" % n),
                  str(driver.execute_script("return document.querySelectorAll('[data-injected]').length")))
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(900, max(300, min(int(height) + 140, 4000)))
            driver.save_screenshot(os.path.join(out, "%d.png" % n))
            print("done %d" % n, flush=True)

    run_in_chromium("900,700", show)


if __name__ == "__main__":
    main()
