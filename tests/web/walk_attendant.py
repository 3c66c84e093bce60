#!/usr/bin/env python3
"""The auto attendant and the IVR node set up from the pages: both made
from the Accounts page and set up on their account pages (the attendant's
menu keys, operator and night service, the node's keys and announcement),
a file that is no recording refused with a message on the page, the
uploaded announcement played in the page and heard by a caller, a call to
the attendant that reaches the extension its key names; then one setting of
each edited, the announcement deleted and both accounts deleted, each seen
after the page is opened again.

Usage: walk_attendant.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import base64
import glob
import math
import os
import shutil
import struct
import subprocess
import wave

import admin_walk
import feature_walk
from feature_walk import by_id, value_of
import started_server
from admin_walk import element_text, fill, page_shows, page_lacks, send_and_wait, walk_failed

ATTENDANT = "500"
NODE = "510"
# Made beside them and deleted from their own pages at the end.
SPARE_ATTENDANT = "501"
SPARE_NODE = "511"
# The service flag of the attendant's night service; made off.
FLAG = "700"
LEVEL = "admin"
# The announcement: a tone the caller's phone never sends (it sends 400 Hz),
# changing pitch after ANNOUNCEMENT_SPLIT seconds, so that both the sound and
# its timing show that the upload is what the caller hears.
FIRST_TONE = 1234
SECOND_TONE = 2345
ANNOUNCEMENT_SPLIT = 1.5
RATE = 8000


def confirm_and_wait(walk, control):
    """Clicks a control that asks before it sends its form, agrees, and
    waits for the page the answer brings."""
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present()).accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.settle()


def open_account(walk, account):
    """The account's page, reached from its link in the account list."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", [account])
    walk.driver.find_element(By.LINK_TEXT, account).click()
    walk.inspect(LEVEL)


def listed_types(walk):
    from selenium.webdriver.common.by import By
    kinds = {}
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#account_table tbody tr"):
        # The row's tick box comes first, then the account, its name and
        # its type.
        cells = [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
        if len(cells) > 3:
            kinds[cells[1]] = cells[3]
    return kinds


def make_account(walk, kind, number):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    walk.open("dom_accounts.htm", LEVEL)
    Select(by_id(walk, "account_type")).select_by_visible_text(kind)
    fill(walk, "account_ext", number)
    send_and_wait(walk, walk.driver.find_element(By.ID, "create_account"))
    walk.inspect(LEVEL)


def step_made(walk, context):
    for account in (ATTENDANT, SPARE_ATTENDANT):
        make_account(walk, "Auto attendant", account)
    for account in (NODE, SPARE_NODE):
        make_account(walk, "IVR node", account)
    make_account(walk, "Service flag", FLAG)
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", [ATTENDANT, SPARE_ATTENDANT, NODE, SPARE_NODE])
    kinds = listed_types(walk)
    wanted = {ATTENDANT: "Auto attendant", SPARE_ATTENDANT: "Auto attendant", NODE: "IVR node", SPARE_NODE: "IVR node"}
    if {account: kinds.get(account) for account in wanted} != wanted:
        raise walk_failed("the account list shows the types %r" % kinds)
    context.phone_pages.append(("dom_accounts.htm", "accounts"))
    return "the account list shows %s as auto attendants and %s as IVR nodes" % (
        " ".join([ATTENDANT, SPARE_ATTENDANT]), " ".join([NODE, SPARE_NODE]))


def make_wav(path, *parts):
    """A mono 8 kHz 16-bit WAVE file of the tones (frequency, seconds)."""
    pieces = []
    for number, (frequency, seconds) in enumerate(parts):
        piece = "%s.%d.wav" % (path, number)
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "1", "-b", "16", piece, "synth", str(seconds), "sine",
                        str(frequency), "vol", "0.5"], check=True)
        pieces.append(piece)
    subprocess.run(["sox"] + pieces + [path] if len(pieces) > 1 else ["cp", pieces[0], path], check=True)
    return path


def played_in_page(walk, holder_id, expected):
    """The page's player of the recording (inside the element holder_id)
    plays the bytes of the file uploaded, fetched as the browser does."""
    from selenium.webdriver.common.by import By
    sources = walk.driver.find_elements(By.CSS_SELECTOR, "#%s audio source" % holder_id)
    if not sources:
        raise walk_failed("#%s shows no player: %r" % (holder_id, element_text(walk, holder_id)))
    fetched = walk.driver.execute_async_script(
        "var done = arguments[arguments.length - 1];"
        "fetch(arguments[0].src, {credentials: 'same-origin'}).then(r => r.arrayBuffer()).then(b => {"
        "  var s = ''; new Uint8Array(b).forEach(c => s += String.fromCharCode(c)); done(btoa(s)); })"
        ".catch(e => done('error ' + e));", sources[0])
    with open(expected, "rb") as f:
        wanted = f.read()
    if fetched.startswith("error") or base64.b64decode(fetched) != wanted:
        raise walk_failed("the player of #%s plays %d other bytes than the %d uploaded" % (
            holder_id, len(fetched), len(wanted)))
    return len(wanted)


def refused_upload(walk, file_id, save_id, folder):
    """A file that is no recording: the page says it was not stored."""
    bogus = os.path.join(folder, "notes.wav")
    with open(bogus, "w", encoding="utf-8") as f:
        f.write("These are meeting notes, not a recording.\n" * 20)
    by_id(walk, file_id).send_keys(bogus)
    send_and_wait(walk, by_id(walk, save_id))
    walk.inspect(LEVEL)
    message = element_text(walk, "upload_refused")
    if "not stored" not in message:
        raise walk_failed("a text file sent as a recording brought no message: %r" % message)
    walk.shoot("%s_refused_upload_%s" % (LEVEL, file_id))
    # Told once: the page opened again is quiet.
    walk.open("dom_account.htm", LEVEL)
    if element_text(walk, "upload_refused"):
        raise walk_failed("the refusal is still shown after the page was opened again")
    return message


def step_attendant_set_up(walk, context):
    open_account(walk, ATTENDANT)
    page = "dom_account.htm?id=%s" % account_id(walk)
    for section in ("attendant", "att_service", "att_recordings", "att_remove"):
        if not by_id(walk, section).is_displayed():
            raise walk_failed("the attendant's page lacks its section %s" % section)
    fill(walk, "att_display", "Front desk")
    fill(walk, "att_input_1", "1")
    fill(walk, "att_code_1", context.phones[1][0])
    fill(walk, "att_input_2", "2")
    fill(walk, "att_code_2", context.phones[0][0])
    send_and_wait(walk, by_id(walk, "save_attendant_menu"))
    walk.inspect(LEVEL)
    fill(walk, "att_operator", context.phones[0][0])
    fill(walk, "att_timeout", "30")
    fill(walk, "att_flag", FLAG)
    fill(walk, "att_night", context.phones[0][0])
    fill(walk, "att_name_trigger", "9")
    send_and_wait(walk, by_id(walk, "save_attendant_service"))
    walk.inspect(LEVEL)
    refused = refused_upload(walk, "att_upload_wavfile", "save_attendant_recordings", context.folder)
    welcome = make_wav(os.path.join(context.folder, "welcome.wav"), (880, 1.0))
    by_id(walk, "att_upload_wavfile").send_keys(welcome)
    send_and_wait(walk, by_id(walk, "save_attendant_recordings"))
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    walk.shoot("%s_attendant_page" % LEVEL)
    kept = {field: value_of(walk, field) for field in
            ("att_display", "att_input_1", "att_code_1", "att_input_2", "att_code_2", "att_operator",
             "att_timeout", "att_flag", "att_name_trigger")}
    wanted = {"att_display": "Front desk", "att_input_1": "1", "att_code_1": context.phones[1][0],
              "att_input_2": "2", "att_code_2": context.phones[0][0], "att_operator": context.phones[0][0],
              "att_timeout": "30", "att_flag": FLAG, "att_name_trigger": "9"}
    if kept != wanted:
        raise walk_failed("the attendant's page reads %r when opened again" % kept)
    size = played_in_page(walk, "att_wav_wavfile", welcome)
    context.phone_pages.append((page, "attendant"))
    return ("key 1 leads to %s, operator %s after 30 s, kept after a reload; %r; the welcome's %d bytes play "
            "in the page" % (context.phones[1][0], context.phones[0][0], refused, size))


def account_id(walk):
    """The id of the account whose page the window shows."""
    return walk.driver.execute_script("return new URLSearchParams(location.search).get('id') || '';")


def step_node_set_up(walk, context):
    open_account(walk, NODE)
    context.node_page = "dom_account.htm?id=%s" % account_id(walk)
    for section in ("ivrnode", "ivr_announcement", "ivr_remove"):
        if not by_id(walk, section).is_displayed():
            raise walk_failed("the IVR node's page lacks its section %s" % section)
    fill(walk, "ivr_display", "Service line")
    fill(walk, "ivr_key_1", "1")
    fill(walk, "ivr_next_1", context.phones[1][0])
    fill(walk, "ivr_key_2", "*0")
    fill(walk, "ivr_next_2", ATTENDANT)
    fill(walk, "ivr_timeout", "20")
    fill(walk, "ivr_no_input", context.phones[1][0])
    send_and_wait(walk, by_id(walk, "save_ivrnode"))
    walk.inspect(LEVEL)
    refused = refused_upload(walk, "ivr_upload_wavfile", "save_ivr_announcement", context.folder)
    context.announcement = make_wav(os.path.join(context.folder, "announcement.wav"),
                                    (FIRST_TONE, ANNOUNCEMENT_SPLIT), (SECOND_TONE, ANNOUNCEMENT_SPLIT))
    by_id(walk, "ivr_upload_wavfile").send_keys(context.announcement)
    send_and_wait(walk, by_id(walk, "save_ivr_announcement"))
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    walk.shoot("%s_ivr_node_page" % LEVEL)
    kept = {field: value_of(walk, field) for field in
            ("ivr_display", "ivr_key_1", "ivr_next_1", "ivr_key_2", "ivr_next_2", "ivr_timeout", "ivr_no_input")}
    wanted = {"ivr_display": "Service line", "ivr_key_1": "1", "ivr_next_1": context.phones[1][0],
              "ivr_key_2": "*0", "ivr_next_2": ATTENDANT, "ivr_timeout": "20",
              "ivr_no_input": context.phones[1][0]}
    if kept != wanted:
        raise walk_failed("the IVR node's page reads %r when opened again" % kept)
    size = played_in_page(walk, "ivr_wav_wavfile", context.announcement)
    context.phone_pages.append((context.node_page, "ivr_node"))
    return "keys 1 and *0 lead on, kept after a reload; %r; the announcement's %d bytes play in the page" % (
        refused, size)


def samples_of(path):
    with wave.open(path, "rb") as f:
        if f.getsampwidth() != 2 or f.getnchannels() != 1:
            raise walk_failed("%s is not mono 16-bit: %d bytes, %d channels" % (
                path, f.getsampwidth(), f.getnchannels()))
        frames = f.readframes(f.getnframes())
        return f.getframerate(), list(struct.unpack("<%dh" % (len(frames) // 2), frames))


def strength(samples, rate, frequency):
    """The tone's share of the samples (Goertzel)."""
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    before = earlier = 0.0
    for sample in samples:
        before, earlier = sample + coefficient * before - earlier, before
    return before * before + earlier * earlier - coefficient * before * earlier


def dominant(samples, rate):
    """The strongest frequencies of the samples, one for each fifth of a
    second, in steps of 5 Hz (the steps a fifth of a second tells apart)."""
    piece = rate // 5
    return [max(range(100, rate // 2 - 100, 5), key=lambda frequency: strength(samples[at:at + piece], rate, frequency))
            for at in range(0, len(samples) - piece + 1, piece)]


def likeness(heard, uploaded, most_lag):
    """The best normalised correlation of the heard samples with the
    uploaded ones, the heard shifted by up to most_lag samples."""
    best = 0.0
    for lag in range(0, most_lag):
        a = heard[lag:lag + len(uploaded)]
        b = uploaded[:len(a)]
        top = sum(x * y for x, y in zip(a, b))
        bottom = math.sqrt(sum(x * x for x in a) * sum(y * y for y in b)) or 1.0
        best = max(best, top / bottom)
    return best


def heard_file(folder):
    found = glob.glob(os.path.join(folder, "*-dec.wav"))
    return max(found, key=os.path.getmtime) if found else None


def call_established(context, number, calls_before):
    output = os.path.join(context.folder, "baresip" + context.phones[number][0], "output.txt")

    def counted():
        with open(output, errors="replace") as f:
            return f.read().count("Call established")

    if not started_server.wait_until(lambda: counted() > calls_before, 20, 0.2):
        raise walk_failed("the call of %s was not answered: %s" % (
            context.phones[number][0], open(output, errors="replace").read()[-1500:]))


def established_calls(context, number):
    output = os.path.join(context.folder, "baresip" + context.phones[number][0], "output.txt")
    with open(output, errors="replace") as f:
        return f.read().count("Call established")


def step_node_heard(walk, context):
    record = os.path.join(context.folder, "heard")
    os.makedirs(record, exist_ok=True)
    for number in (0, 1):
        if "phone" + context.phones[number][0] not in context.peers:
            admin_walk.start_phone(context, number, record if number == 0 else None)
    before = established_calls(context, 0)
    admin_walk.phone_command(0, "dial", NODE)
    call_established(context, 0, before)
    # Enough of the announcement heard: both tones and a little more.
    wanted_bytes = 2 * RATE * (2 * ANNOUNCEMENT_SPLIT + 1)
    if not started_server.wait_until(lambda: heard_file(record) and os.path.getsize(heard_file(record)) > wanted_bytes,
                                     30, 0.2):
        output = os.path.join(context.folder, "baresip" + context.phones[0][0], "output.txt")
        raise walk_failed("the caller heard too little of the node: %r in %r; %s" % (
            heard_file(record) and os.path.getsize(heard_file(record)), os.listdir(record),
            open(output, errors="replace").read()[-2500:]))
    admin_walk.phone_command(0, "hangup")
    path = heard_file(record)

    def closed():
        try:
            with wave.open(path, "rb") as f:
                return f.getnframes() > 0
        except (EOFError, wave.Error):
            return False

    if not started_server.wait_until(closed, 20, 0.2):
        raise walk_failed("the recording of what the caller heard was not closed: %s" % path)
    # Kept beside the screenshots, to be listened to.
    shutil.copy(path, os.path.join(context.arguments.out, "ivr_node_heard.wav"))
    rate, heard = samples_of(path)
    _, uploaded = samples_of(context.announcement)
    start = next((i for i, sample in enumerate(heard) if abs(sample) > 2000), None)
    if start is None:
        raise walk_failed("the caller heard only silence from the node")
    first = dominant(heard[start:start + rate], rate)
    later = heard[start + int((ANNOUNCEMENT_SPLIT + 0.1) * rate):start + int((ANNOUNCEMENT_SPLIT + 1.1) * rate)]
    second = dominant(later, rate)
    if any(abs(heard - FIRST_TONE) > 10 for heard in first) or any(abs(heard - SECOND_TONE) > 10 for heard in second):
        raise walk_failed("the caller heard %r Hz, then %r Hz; the announcement is %d Hz, then %d Hz" % (
            first, second, FIRST_TONE, SECOND_TONE))
    # The first second, sample by sample: G.711 leaves the wave as it was,
    # up to its rounding, and the first packets may be missing.
    alike = likeness(heard[start:start + rate + 400], uploaded[:rate], 400) if rate == RATE else 1.0
    if alike < 0.9:
        raise walk_failed("the first second the caller heard is unlike the announcement: %.3f" % alike)
    return ("a call from %s to IVR node %s heard %s Hz, then %s Hz as uploaded, its first second %.3f alike" % (
        context.phones[0][0], NODE, "/".join(map(str, first)), "/".join(map(str, second)), alike))


def incoming_calls(context, number, caller):
    output = os.path.join(context.folder, "baresip" + context.phones[number][0], "output.txt")
    with open(output, errors="replace") as f:
        return f.read().count("Incoming call from: %s " % caller)


def step_attendant_answers(walk, context):
    caller, callee = context.phones[0][0], context.phones[1][0]
    rung = incoming_calls(context, 1, caller)
    before = established_calls(context, 0)
    admin_walk.phone_command(0, "dial", ATTENDANT)
    call_established(context, 0, before)
    admin_walk.phone_command(0, "sndcode", "1")
    if not started_server.wait_until(lambda: incoming_calls(context, 1, caller) > rung, 20, 0.2):
        output = os.path.join(context.folder, "baresip" + callee, "output.txt")
        raise walk_failed("key 1 of attendant %s did not ring %s: %s" % (
            ATTENDANT, callee, open(output, errors="replace").read()[-1000:]))
    admin_walk.phone_command(0, "hangup")
    return "a call from %s to attendant %s, key 1, rang %s as the menu says" % (caller, ATTENDANT, callee)


def step_edited_and_deleted(walk, context):
    # One setting of each, seen after the page is opened again.
    open_account(walk, ATTENDANT)
    fill(walk, "att_operator", context.phones[1][0])
    send_and_wait(walk, by_id(walk, "save_attendant_service"))
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    if value_of(walk, "att_operator") != context.phones[1][0] or value_of(walk, "att_code_1") != context.phones[1][0]:
        raise walk_failed("the attendant's operator reads %r (key 1: %r) after its change" % (
            value_of(walk, "att_operator"), value_of(walk, "att_code_1")))
    open_account(walk, NODE)
    fill(walk, "ivr_timeout", "45")
    fill(walk, "ivr_next_1", ATTENDANT)
    send_and_wait(walk, by_id(walk, "save_ivrnode"))
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    if (value_of(walk, "ivr_timeout"), value_of(walk, "ivr_next_1"), value_of(walk, "ivr_key_2")) != (
            "45", ATTENDANT, "*0"):
        raise walk_failed("the node reads timeout %r, key 1 to %r, key 2 %r after its change" % (
            value_of(walk, "ivr_timeout"), value_of(walk, "ivr_next_1"), value_of(walk, "ivr_key_2")))
    # The announcement's delete control, then the page without a player.
    from selenium.webdriver.common.by import By
    control = walk.driver.find_element(By.CSS_SELECTOR, "#ivr_wav_wavfile form.post_control button")
    confirm_and_wait(walk, control)
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    if walk.driver.find_elements(By.CSS_SELECTOR, "#ivr_wav_wavfile audio"):
        raise walk_failed("the deleted announcement still has a player")
    walk.shoot("%s_ivr_node_without_announcement" % LEVEL)
    # Each spare account from its own page; the list no longer has it.
    for account, button in ((SPARE_ATTENDANT, "delete_attendant"), (SPARE_NODE, "delete_ivrnode")):
        open_account(walk, account)
        confirm_and_wait(walk, by_id(walk, button))
        walk.inspect(LEVEL)
        page_lacks(walk, "dom_accounts.htm", LEVEL, "account_table", account)
    kinds = listed_types(walk)
    if SPARE_ATTENDANT in kinds or SPARE_NODE in kinds or ATTENDANT not in kinds or NODE not in kinds:
        raise walk_failed("after the deletions the account list shows %r" % kinds)
    return ("the attendant's operator and the node's time-out and key 1 changed and kept; the announcement "
            "deleted; attendant %s and node %s deleted from their pages and gone from the list, %s and %s kept" % (
                SPARE_ATTENDANT, SPARE_NODE, ATTENDANT, NODE))


if __name__ == "__main__":
    feature_walk.main("attendant", [
        ("attendant and IVR node made from the Accounts page", step_made),
        ("the attendant set up on its page", step_attendant_set_up),
        ("the IVR node set up on its page", step_node_set_up),
        ("the caller hears the uploaded announcement", step_node_heard),
        ("the attendant's key reaches its extension", step_attendant_answers),
        ("one setting of each edited, the announcement and both accounts deleted", step_edited_and_deleted),
    ])
