"""The missed-call mail's address book card, followed by its user.

The system's mail server, whose settings hold for every domain, is set on
the settings page to an SMTP sink (aiosmtpd) in the walk's namespace; 200 asks for missed-call mails and 201
carries a name. 201 calls 200 and gives up while 200 rings: the mail that
reaches the sink holds the card, a link to 200's address book. Signed in
as 200, the walk opens that link: the add form shows the caller's name and
number and nothing is saved yet; saved with the form, the contact is in
200's address book.
"""
import email
import email.policy
import glob
import html
import os
import re
import subprocess

import admin_walk
import feature_walk
from admin_walk import fill, page_lacks, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, choose, value_of
from started_server import wait_until

SMTP_PORT = 2525
USER_MAIL = "walk200@walk.test"
CALLER_FIRST = "Walk"
CALLER_LAST = "Caller"


def start_smtp_sink(context):
    """The sink, storing each mail it accepts as a file of its folder."""
    store = os.path.join(context.folder, "mail_store")
    os.makedirs(store, exist_ok=True)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "smtp_sink.py")
    output = os.path.join(context.folder, "smtp_sink.txt")
    with open(output, "wb") as out:
        context.peers["smtp_sink"] = subprocess.Popen(
            ["/usr/bin/python3", script, str(SMTP_PORT), os.path.join(context.folder, "smtp.jsonl"),
             "--store", store], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if not wait_until(lambda: "ready" in open(output, errors="replace").read(), 20, 0.1):
        raise walk_failed("the SMTP sink did not start: %s" % open(output, errors="replace").read())
    return store


def stored_mails(store):
    mails = []
    for path in sorted(glob.glob(os.path.join(store, "mail-*.eml"))):
        with open(path, "rb") as f:
            mails.append(email.message_from_binary_file(f, policy=email.policy.default))
    return mails


def missed_call_mail(store):
    for mail in stored_mails(store):
        if str(mail["Subject"]).startswith("Missed call from") and USER_MAIL in str(mail["To"]):
            return mail
    return None


def card_link(mail):
    """The address book link of the mail's HTML, as the mail reader opens
    it (the attribute's character references read)."""
    body = mail.get_body(preferencelist=("html",))
    if body is None:
        raise walk_failed("the missed-call mail has no HTML part")
    text = body.get_content()
    links = [html.unescape(href) for href in re.findall(r'href="([^"]*usr_adrbook\.htm[^"]*)"', text)]
    if len(links) != 1:
        raise walk_failed("the missed-call mail holds %d address book links: %r" % (len(links), text[-1500:]))
    return links[0]


def phone_output(context, extension):
    with open(os.path.join(context.folder, "baresip" + extension, "output.txt"), errors="replace") as f:
        return f.read()


def rung_by(context, callee, caller):
    """Whether the callee's phone shows a call from the caller's address
    (the exchange names the caller by its account's names)."""
    return any("Incoming call from:" in line and "sip:%s@" % caller in line
               for line in phone_output(context, callee).splitlines())


def step_mail_card(walk, context):
    store = start_smtp_sink(context)
    # The system's mail server, from its settings page.
    walk.open("reg_settings.htm", "admin")
    fill(walk, "email_smtp", "127.0.0.1:%d" % SMTP_PORT)
    fill(walk, "email_from", "PBX <pbx@walk.test>")
    choose(walk, "smtp_starttls", "false")
    send_and_wait(walk, by_id(walk, "save_mail"))
    walk.inspect("admin")
    # The mail and call handling log in full, for a failure's report.
    walk.open("reg_settings.htm", "admin")
    choose(walk, "log_event_email", "9")
    choose(walk, "log_event_app", "9")
    send_and_wait(walk, by_id(walk, "save_logging"))
    walk.inspect("admin")
    walk.open("reg_settings.htm", "admin")
    if value_of(walk, "email_smtp") != "127.0.0.1:%d" % SMTP_PORT:
        raise walk_failed("the settings page kept the mail server as %r" % value_of(walk, "email_smtp"))

    user, caller = context.user[0], context.phones[1][0]
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/user_settings/%s" % (context.domain, user),
                            {"email_address": USER_MAIL, "email_missed": "email"})
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/user_settings/%s" % (context.domain, caller),
                            {"first_name": CALLER_FIRST, "display_name": CALLER_LAST})

    # 201 calls 200, which rings and is not answered; 201 gives up.
    for number in (0, 1):
        admin_walk.start_phone(context, number)
    admin_walk.phone_command(1, "dial", user)
    if not wait_until(lambda: rung_by(context, user, caller), 30, 0.2):
        raise walk_failed("the call from %s did not ring %s: %s" % (caller, user, phone_output(context, user)[-1500:]))
    admin_walk.phone_command(1, "hangup")
    if not wait_until(lambda: missed_call_mail(store) is not None, 30, 0.2):
        said = [line for line in context.server.log_text().splitlines()
                if re.search(r"mail|smtp|missed", line, re.IGNORECASE)]
        raise walk_failed("no missed-call mail reached the sink; it holds %r; the server said %s" % (
            [str(mail["Subject"]) for mail in stored_mails(store)], "\n".join(said[-30:])))
    link = card_link(missed_call_mail(store))
    # The mail names the server as the domain's web address; the walk's
    # browser reaches it at its own base.
    path = link.split("://", 1)[1].split("/", 1)[1] if "://" in link else link.lstrip("/")
    if not path.startswith("usr_adrbook.htm?"):
        raise walk_failed("the card links %r" % link)

    # 200 follows the card in the browser it signed in with.
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", user, context.user[1], admin_walk.start_page(walk))
    walk.open(path, "user")
    filled = {field: value_of(walk, "entry_" + field) for field in ("first", "last", "number")}
    if filled != {"first": CALLER_FIRST, "last": CALLER_LAST, "number": caller}:
        raise walk_failed("the card %r filled the form with %r" % (path, filled))
    walk.shoot("mail_card_prefilled")
    page_lacks(walk, "usr_adrbook.htm", "user", "personal_table", CALLER_LAST)
    walk.open(path, "user")
    send_and_wait(walk, by_id(walk, "save_entry"))
    walk.inspect("user")
    shown = page_shows(walk, "usr_adrbook.htm", "user", "personal_table", [CALLER_FIRST, CALLER_LAST, caller])
    walk.shoot("mail_card_saved")
    context.user_phone_pages.append((path, "mail_card"))
    return "the missed-call mail's card %r filled 200's add form with %r; saved, the address book lists %r" % (
        path, filled, shown.strip().splitlines()[-1])


if __name__ == "__main__":
    # The system's mail settings hold for every domain: no page sets a
    # domain's own mail server and sender.
    feature_walk.main("mail_card", [("the missed-call mail's card adds the caller to the address book",
                                     step_mail_card)], settings="<email_global>true</email_global>")
