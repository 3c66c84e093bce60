#!/usr/bin/python3
"""The user's own pages walked as user 200 would, after the administrator
signed out: the landing page's tabs reach the voicemail, forwarding, call
history and address book pages; forwarding set on the page is kept after
a reload and a call from a third phone (202) to 200 then rings 201, and
the mailbox's ring time is set there; 201 (baresip) calls 200, whose
mailbox answers, and leaves a message of its tone, which the voicemail page
lists, marks heard, plays in the page and deletes; a greeting upload that
is no sound file is refused with the page's message, a WAVE file is taken
and chosen; 200's phone calls 201 and the call history lists the call; the
address book page takes a contact prefilled from the missed-call
mail's link (which saves nothing by itself), changes it and deletes it.

Usage: walk_user.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import glob
import os
import subprocess

import admin_walk
import feature_walk
from admin_walk import click, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from started_server import wait_until

LEVEL = "user"
# The third phone: it calls 200 once 200 forwards to 201 (a forward back to
# the caller itself is never followed).
THIRD_PHONE = ("202", "walk-202-Pw7")
# How long 200's phones ring before the mailbox answers, set on the page.
MAILBOX_RING_SECONDS = 25
USER_PAGES = ("usr_mailbox.htm", "usr_forward.htm", "usr_history.htm", "usr_adrbook.htm")


def by_css(walk, selector):
    from selenium.webdriver.common.by import By
    return walk.driver.find_elements(By.CSS_SELECTOR, selector)


def phone_output(context, extension):
    with open(os.path.join(context.folder, "baresip" + extension, "output.txt"), errors="replace") as f:
        return f.read()


def running_phone(context, number):
    """The number-th phone, started again when it quit (baresip ends by
    itself after its run time)."""
    process = context.peers.get("phone" + context.phones[number][0])
    if process is None or process.poll() is not None:
        admin_walk.start_phone(context, number)


def accept_confirmations(walk):
    """The delete controls ask first; the walk answers yes."""
    walk.driver.execute_script("window.confirm = function () { return true; };")


def step_sign_in(walk, context):
    """The administrator signs out, 200 signs in; the landing page's tabs
    lead to every page of the user's."""
    admin_walk.sign_out_of_admin(walk, context)
    landing = walk.sign_in(LEVEL, context.user[0], context.user[1], admin_walk.start_page(walk))
    if landing != "usr_index.htm":
        raise walk_failed("the user landed on " + landing)
    opened = walk.open_every_tab(LEVEL, landing)
    missing = [page for page in USER_PAGES if page not in opened]
    if missing:
        raise walk_failed("no tab leads to %s; opened %s" % (" ".join(missing), " ".join(opened)))
    leaked = [page for page in opened if page.startswith(("reg_", "dom_"))]
    if leaked:
        raise walk_failed("the user reaches %s" % " ".join(leaked))
    for page in USER_PAGES:
        context.user_phone_pages.append((page, page.split(".")[0]))
    return "the tabs opened " + " ".join(opened)


def recording_grown(context, least):
    """A message file of the mailbox holds more than least bytes."""
    files = glob.glob(os.path.join(context.server.directory, "recordings", "msg*.wav"))
    return any(os.path.getsize(name) > least for name in files)


def message_row(walk):
    rows = by_css(walk, "#message_table tbody tr")
    if len(rows) != 1:
        raise walk_failed("the voicemail page lists %d messages: %r" % (len(rows), element_text(walk, "message_table")))
    return rows[0]


def step_voicemail(walk, context):
    """201 calls 200, which has no phone registered: the mailbox answers and
    records 201's tone until 201 hangs up (or its tone ends). The message is
    listed new, marked heard with its control, played in the page and
    deleted."""
    caller = context.phones[1][0]
    running_phone(context, 1)
    admin_walk.phone_command(1, "dial", context.user[0])
    if not wait_until(lambda: "Call established" in phone_output(context, caller), 30, 0.2):
        raise walk_failed("the mailbox did not answer 201: %s" % phone_output(context, caller)[-1500:])
    # The message is written while the caller speaks; the call ends when
    # 201 hangs up, or by itself when 201's tone runs out.
    if not wait_until(lambda: recording_grown(context, 4000) or "terminated" in phone_output(context, caller),
                      60, 0.2):
        raise walk_failed("no message was recorded: %r; 201 saw %s" % (
            os.listdir(os.path.join(context.server.directory, "recordings")), phone_output(context, caller)[-1500:]))
    admin_walk.phone_command(1, "hangup")
    page_shows(walk, "usr_mailbox.htm", LEVEL, "message_table", [caller], seconds=30)
    walk.shoot("user_voicemail_new")
    row = message_row(walk)
    if row.get_attribute("class") != "unread":
        raise walk_failed("the new message is listed as %r" % row.get_attribute("class"))
    send_and_wait(walk, row.find_element(
        "xpath", ".//form[input[@name='msgread']]//button"))
    walk.inspect(LEVEL)
    row = message_row(walk)
    if row.get_attribute("class") != "read" or by_css(walk, "#message_table input[name='msgread']"):
        raise walk_failed("the message marked heard is listed as %r" % row.get_attribute("class"))
    # The player's source answers with the sound, and the page plays it.
    audio = row.find_element("css selector", "audio")
    answer = walk.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "fetch(arguments[0].currentSrc || arguments[0].src, {credentials: 'same-origin'})"
        ".then(function (r) { return r.arrayBuffer().then(function (b) {"
        "  done([r.status, r.headers.get('Content-Type'), b.byteLength]); }); })"
        ".catch(function (e) { done([0, String(e), 0]); });", audio)
    if answer[0] != 200 or "audio/wav" not in (answer[1] or "") or answer[2] <= 44:
        raise walk_failed("the message's player source answered %r" % answer)
    walk.driver.execute_script("arguments[0].muted = true; arguments[0].play();", audio)
    if not wait_until(lambda: walk.driver.execute_script(
            "return arguments[0].currentTime > 0 && !arguments[0].error;", audio), 20, 0.2):
        raise walk_failed("the page did not play the message: %r" % walk.driver.execute_script(
            "var a = arguments[0]; return [a.readyState, a.error && a.error.message];", audio))
    walk.shoot("user_voicemail_played")
    accept_confirmations(walk)
    send_and_wait(walk, row.find_element("xpath", ".//form[input[@name='msgdel']]//button"))
    walk.inspect(LEVEL)
    page_lacks(walk, "usr_mailbox.htm", LEVEL, "message_table", caller)
    if not element_text(walk, "messages_empty"):
        raise walk_failed("the emptied mailbox shows no note")
    return ("201's message was listed new, marked heard, answered %d bytes of %s and played in the page, "
            "and deleted" % (answer[2], answer[1]))


def upload_greeting(walk, kind, path):
    from selenium.webdriver.support.ui import Select
    from selenium.webdriver.common.by import By
    walk.open("usr_mailbox.htm", LEVEL)
    Select(walk.driver.find_element(By.ID, "upload_kind")).select_by_value(kind)
    walk.driver.find_element(By.ID, "upload_file").send_keys(path)
    send_and_wait(walk, walk.driver.find_element(By.ID, "upload_greeting"))
    walk.inspect(LEVEL)


def step_greetings(walk, context):
    """A file that is no sound is refused with the page's message; a WAVE
    file is taken, listed with its player and chosen as the greeting."""
    from selenium.webdriver.support.ui import Select
    from selenium.webdriver.common.by import By
    not_audio = os.path.join(context.folder, "greeting.wav")
    with open(not_audio, "w", encoding="utf-8") as f:
        f.write("this is a text, not a recording\n")
    upload_greeting(walk, "personal2", not_audio)
    walk.shoot("user_greeting_refused")
    refused = element_text(walk, "upload_refused")
    if not refused or by_css(walk, "#greeting_2 a"):
        raise walk_failed("a text upload showed %r, greeting 2 %r" % (refused, element_text(walk, "greeting_2")))
    walk.open("usr_mailbox.htm", LEVEL)
    if element_text(walk, "upload_refused"):
        raise walk_failed("the refusal is still shown when the page is opened again")
    sound = os.path.join(context.folder, "greeting_ok.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", sound, "synth", "2", "sine", "700", "vol", "0.3"],
                   check=True)
    upload_greeting(walk, "personal2", sound)
    if not element_text(walk, "upload_stored") or not by_css(walk, "#greeting_2 a[href='playback.wav?file=personal2']"):
        raise walk_failed("the WAVE upload showed %r" % element_text(walk, "greeting_table"))
    choice = Select(walk.driver.find_element(By.ID, "greeting"))
    choice.select_by_value("2")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_greeting"))
    walk.inspect(LEVEL)
    walk.open("usr_mailbox.htm", LEVEL)
    chosen = Select(walk.driver.find_element(By.ID, "greeting")).first_selected_option.get_attribute("value")
    if chosen != "2":
        raise walk_failed("the greeting chosen reads %r when the page is opened again" % chosen)
    # The greeting goes again with its delete control, and the choice with it.
    accept_confirmations(walk)
    send_and_wait(walk, by_css(walk, "#greeting_2 form.post_control button")[0])
    walk.inspect(LEVEL)
    if by_css(walk, "#greeting_2 a") or by_css(walk, "#greeting_2 form"):
        raise walk_failed("greeting 2 is still listed after its delete control")
    return "a text file was refused with %r; a WAVE file was stored, chosen and deleted again" % refused


def field_value(walk, field):
    from selenium.webdriver.common.by import By
    return walk.driver.find_element(By.ID, field).get_attribute("value")


def step_forwarding(walk, context):
    """Forwarding of every call to 201 set on the page is kept after a
    reload; a call from 202 to 200 then rings 201. Do not disturb is
    switched on and off again, each kept after a reload."""
    from selenium.webdriver.common.by import By
    forward_to = context.phones[1][0]
    walk.open("usr_forward.htm", LEVEL)
    fill(walk, "cfa", forward_to)
    fill(walk, "cfn_timeout", "15")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_forwarding"))
    walk.inspect(LEVEL)
    walk.open("usr_forward.htm", LEVEL)
    kept = {field: field_value(walk, field) for field in ("cfa", "cfn_timeout")}
    if kept != {"cfa": forward_to, "cfn_timeout": "15"}:
        raise walk_failed("the forwarding reads %r when the page is opened again" % kept)
    walk.shoot("user_forwarding_set")
    for on in (True, False):
        box = walk.driver.find_element(By.ID, "dnd_on")
        if box.is_selected() != on:
            box.click()
        send_and_wait(walk, walk.driver.find_element(By.ID, "save_dnd"))
        walk.inspect(LEVEL)
        walk.open("usr_forward.htm", LEVEL)
        if walk.driver.find_element(By.ID, "dnd_on").is_selected() != on:
            raise walk_failed("do not disturb %s was not kept" % ("on" if on else "off"))
    # The third phone calls 200: the forward sends the call to 201.
    third = context.phones.index(THIRD_PHONE)
    feature_walk.add_extension(context, THIRD_PHONE[0], THIRD_PHONE[1])
    running_phone(context, 1)
    running_phone(context, third)
    before = phone_output(context, forward_to).count("Incoming call from: %s " % THIRD_PHONE[0])
    admin_walk.phone_command(third, "dial", context.user[0])
    if not wait_until(lambda: phone_output(context, forward_to).count(
            "Incoming call from: %s " % THIRD_PHONE[0]) > before, 30, 0.2):
        raise walk_failed("a call from %s to %s did not ring %s: %s" % (
            THIRD_PHONE[0], context.user[0], forward_to, phone_output(context, forward_to)[-1500:]))
    admin_walk.phone_command(third, "hangup")
    # Forwarding cleared on the page is cleared after a reload too.
    walk.open("usr_forward.htm", LEVEL)
    fill(walk, "cfa", "")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_forwarding"))
    walk.inspect(LEVEL)
    walk.open("usr_forward.htm", LEVEL)
    if field_value(walk, "cfa"):
        raise walk_failed("the cleared forwarding reads %r" % field_value(walk, "cfa"))
    # The mailbox's ring time, kept after a reload.
    if not walk.driver.find_element(By.ID, "mb_enable").is_selected():
        raise walk_failed("the mailbox is off on the forwarding page")
    fill(walk, "mb_timeout", str(MAILBOX_RING_SECONDS))
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_forwarding"))
    walk.inspect(LEVEL)
    walk.open("usr_forward.htm", LEVEL)
    if field_value(walk, "mb_timeout") != str(MAILBOX_RING_SECONDS):
        raise walk_failed("the mailbox ring time reads %r" % field_value(walk, "mb_timeout"))
    return ("forwarding to %s was kept and a call from %s to %s rang %s; do not disturb kept on and off; the "
            "mailbox answers after %d seconds" % (forward_to, THIRD_PHONE[0], context.user[0], forward_to,
                                                  MAILBOX_RING_SECONDS))


def step_history(walk, context):
    """200's own phone calls 201, which answers; the call history lists the
    call with 201, with its length."""
    from selenium.webdriver.common.by import By
    callee = context.phones[1][0]
    running_phone(context, 0)
    running_phone(context, 1)
    rang = phone_output(context, callee).count("Incoming call from: %s " % context.user[0])
    admin_walk.phone_command(0, "dial", callee)
    if not wait_until(lambda: phone_output(context, callee).count(
            "Incoming call from: %s " % context.user[0]) > rang, 30, 0.2):
        raise walk_failed("200's call did not ring 201: %s" % phone_output(context, callee)[-1500:])
    admin_walk.phone_command(1, "accept")
    if not wait_until(lambda: "Call established" in phone_output(context, context.user[0]), 30, 0.2):
        raise walk_failed("201 did not answer 200: %s" % phone_output(context, context.user[0])[-1500:])
    admin_walk.phone_command(0, "hangup")
    last = [""]

    def listed():
        walk.open("usr_history.htm", LEVEL)
        last[0] = element_text(walk, "call_table")
        return callee in last[0] and by_css(walk, "#call_table tbody tr")

    if not wait_until(listed, 30, 0.5):
        raise walk_failed("the call history shows %r" % (last[0] + "\n" + element_text(walk, "missed_table")))
    cells = [cell.text for cell in walk.driver.find_elements(By.CSS_SELECTOR, "#call_table tbody tr:first-child td")]
    walk.shoot("user_history")
    return "the call history lists the call with %s: %r" % (callee, cells)


def personal_row(walk, text):
    for row in by_css(walk, "#personal_table tbody tr"):
        if text in row.text:
            return row
    return None


def step_address_book(walk, context):
    """The missed-call mail's link fills the new contact's form and saves
    nothing; saved from the form, the contact is listed, changed from its
    link and deleted with its box."""
    from selenium.webdriver.common.by import By
    mail_link = "usr_adrbook.htm?first=Walk&last=Caller&number=201#entry"
    walk.open(mail_link, LEVEL)
    filled = {field: field_value(walk, "entry_" + field) for field in ("first", "last", "number")}
    if filled != {"first": "Walk", "last": "Caller", "number": "201"}:
        raise walk_failed("the mail's link filled the form with %r" % filled)
    walk.shoot("user_adrbook_prefilled")
    page_lacks(walk, "usr_adrbook.htm", LEVEL, "personal_table", "Walk")
    walk.open(mail_link, LEVEL)
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_entry"))
    walk.inspect(LEVEL)
    page_shows(walk, "usr_adrbook.htm", LEVEL, "personal_table", ["Walk", "Caller", "201"])
    if field_value(walk, "entry_first"):
        raise walk_failed("the new contact's form still holds %r after the save" % field_value(walk, "entry_first"))
    personal_row(walk, "Walk").find_element(By.CSS_SELECTOR, "a").click()
    walk.inspect(LEVEL)
    if field_value(walk, "entry_first") != "Walk":
        raise walk_failed("the contact's link opened the form with %r" % field_value(walk, "entry_first"))
    fill(walk, "entry_first", "Walker")
    fill(walk, "entry_mobile", "+14155550123")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_entry"))
    walk.inspect(LEVEL)
    shown = page_shows(walk, "usr_adrbook.htm", LEVEL, "personal_table", ["Walker", "Caller"])
    if len(by_css(walk, "#personal_table tbody tr")) != 1:
        raise walk_failed("the change made a second contact: %r" % shown)
    # The save is answered with the page afresh, so a reload posts nothing;
    # the contact's link opens the values it was changed to.
    personal_row(walk, "Walker").find_element(By.CSS_SELECTOR, "a").click()
    walk.inspect(LEVEL)
    changed = (field_value(walk, "entry_first"), field_value(walk, "entry_mobile"))
    if changed != ("Walker", "+14155550123"):
        raise walk_failed("the changed contact's form reads %r" % (changed,))
    page_shows(walk, "usr_adrbook.htm", LEVEL, "personal_table", ["Walker", "Caller"])
    walk.shoot("user_adrbook_changed")
    personal_row(walk, "Walker").find_element(By.CSS_SELECTOR, "input[type='checkbox']").click()
    accept_confirmations(walk)
    send_and_wait(walk, walk.driver.find_element(By.ID, "delete_contacts"))
    walk.inspect(LEVEL)
    page_lacks(walk, "usr_adrbook.htm", LEVEL, "personal_table", "Walker")
    return "the mail's link filled the form without saving; the contact was saved, changed to %r and deleted" % shown


def main():
    steps = [
        ("sign in as the user", step_sign_in),
        ("forwarding", step_forwarding),
        ("voicemail", step_voicemail),
        ("greetings", step_greetings),
        ("call history", step_history),
        ("address book", step_address_book),
    ]
    feature_walk.main("user", [(name, with_third_phone(step)) for name, step in steps])


def with_third_phone(step):
    """The steps see the third phone among the context's phones (the
    frame's list stays as it is for the other walks)."""
    def run(walk, context):
        if THIRD_PHONE not in context.phones:
            context.phones = list(context.phones) + [THIRD_PHONE]
        return step(walk, context)
    return run


if __name__ == "__main__":
    main()
