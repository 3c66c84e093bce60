#!/usr/bin/python3
"""Mailboxes, hold music and audio files set up from the administration
pages, then proved with a real phone.

  1. On 201's account page: the mailbox is switched on with its ring time
     and PIN, a greeting (a WAV made by sox, a 1200 Hz tone) is uploaded
     and chosen, and an upload that is no WAVE file is refused with the
     page's message; each change is checked on the page opened again.
  2. baresip as 200 calls 201, which has no phone registered: the mailbox
     answers, and the first second of what 200 hears (recorded by
     baresip's sndfile module) is the greeting's tone; 200's own tone is
     left as a message and the call hung up.
  3. The message shows in 201's message list, its player loads it, and its
     delete control removes it.
  4. The domain's Audio page: a hold-music file is uploaded, listed and
     played in the page, renamed, and deleted; an audio file likewise; an
     upload that is no WAVE file is refused with its message. The system's
     Audio page makes shared hold music, which the domain's page does not
     list as its own, and deletes it.
"""
import glob
import http.client
import math
import os
import struct
import subprocess
import wave

import admin_walk
import feature_walk
from feature_walk import by_id
from admin_walk import click, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from started_server import wait_until

CALLER, CALLEE = (extension for extension, _ in admin_walk.WALK_PHONES)
GREETING_HZ = 1200
CALLER_HZ = 400  # admin_walk.start_phone's tone for the first phone
MOH_HZ = 700


def select(walk, element_id):
    from selenium.webdriver.support.ui import Select
    return Select(by_id(walk, element_id))


def make_tone(context, name, hertz, seconds):
    path = os.path.join(context.folder, name)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", str(seconds), "sine",
                    str(hertz), "vol", "0.5"], check=True)
    return path


def not_audio(context):
    path = os.path.join(context.folder, "notes.wav")
    with open(path, "w", encoding="utf-8") as f:
        f.write("These are meeting notes, not a recording.\n")
    return path


def samples_of(path):
    """The samples of a 16-bit WAV as numbers, with its rate."""
    with wave.open(path, "rb") as f:
        if f.getsampwidth() != 2:
            raise walk_failed("%s holds %d-byte samples" % (path, f.getsampwidth()))
        rate, channels = f.getframerate(), f.getnchannels()
        data = f.readframes(f.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    return list(samples[::channels]), rate


def strongest_tone(samples, rate):
    """The frequency (in 10 Hz steps) whose Goertzel power is the greatest."""
    best, best_power = 0, -1.0
    for hertz in range(100, 3500, 10):
        k = 2 * math.cos(2 * math.pi * hertz / rate)
        s1 = s2 = 0.0
        for sample in samples:
            s1, s2 = sample + k * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - k * s1 * s2
        if power > best_power:
            best, best_power = hertz, power
    return best


def first_second_heard(samples, rate):
    """The first second of sound after the silence a call starts with."""
    loud = next((i for i, sample in enumerate(samples) if abs(sample) > 2000), None)
    if loud is None or loud + rate > len(samples):
        return None
    return samples[loud:loud + rate]


def session_get(walk, context, path):
    """A GET with the window's session cookie: status and body."""
    connection = http.client.HTTPConnection("127.0.0.1", context.server.http_port, timeout=30)
    try:
        connection.request("GET", "/" + path, headers={"Host": context.domain, "Cookie": walk.session_cookie()})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def tone_of_download(walk, context, path, name):
    status, body = session_get(walk, context, path)
    if status != 200 or not body.startswith(b"RIFF"):
        raise walk_failed("%s answered %d with %r" % (path, status, body[:40]))
    saved = os.path.join(context.folder, name)
    with open(saved, "wb") as f:
        f.write(body)
    samples, rate = samples_of(saved)
    return strongest_tone(samples[:rate], rate)


def player_loads(walk, element):
    """The page's own player fetches its sound and finds it has a length."""
    walk.driver.execute_script("arguments[0].preload = 'auto'; arguments[0].load();", element)
    if not wait_until(lambda: walk.driver.execute_script(
            "return arguments[0].readyState >= 1 && arguments[0].duration > 0", element), 20, 0.2):
        raise walk_failed("the player of %s did not load: %r" % (
            element.get_attribute("src"), walk.driver.execute_script(
                "return [arguments[0].readyState, arguments[0].networkState, arguments[0].error && "
                "arguments[0].error.code]", element)))
    return walk.driver.execute_script("return arguments[0].duration", element)


def accept_and_wait(walk, control):
    """Sends a delete control that asks first: the question is accepted."""
    from selenium.common.exceptions import NoAlertPresentException
    control.click()
    try:
        walk.driver.switch_to.alert.accept()
    except NoAlertPresentException:
        pass
    send_and_wait(walk, control)


def open_callee(walk, context):
    """201's account page, from the account list; its address."""
    from selenium.webdriver.common.by import By
    walk.open("dom_accounts.htm", "admin")
    page_shows(walk, "dom_accounts.htm", "admin", "account_table", [CALLEE])
    walk.driver.find_element(By.LINK_TEXT, CALLEE).click()
    walk.inspect("admin")
    return walk.page_name() + "?" + walk.driver.current_url.split("?", 1)[1]


def step_mailbox_pages(walk, context):
    page = open_callee(walk, context)
    context.callee_page = page
    context.phone_pages.append((page, "mailbox"))
    # The mailbox: on, five seconds of ringing, a PIN.
    select(walk, "mb_enable").select_by_value("true")
    fill(walk, "mb_timeout", "5")
    fill(walk, "mb_pin", "2468")
    walk.shoot("admin_mailbox_settings")
    send_and_wait(walk, by_id(walk, "save_mailbox"))
    walk.inspect("admin")
    walk.open(page, "admin")
    if by_id(walk, "mb_timeout").get_attribute("value") != "5" or \
            select(walk, "mb_enable").first_selected_option.get_attribute("value") != "true":
        raise walk_failed("the mailbox settings read %r, %r when opened again" % (
            by_id(walk, "mb_timeout").get_attribute("value"),
            select(walk, "mb_enable").first_selected_option.get_attribute("value")))
    # The greeting: uploaded as greeting 1, then chosen.
    greeting = make_tone(context, "greeting.wav", GREETING_HZ, 3)
    select(walk, "greeting_slot").select_by_value("1")
    by_id(walk, "greeting_file").send_keys(greeting)
    send_and_wait(walk, by_id(walk, "upload_greeting"))
    walk.inspect("admin")
    walk.open(page, "admin")
    from selenium.webdriver.common.by import By
    players = walk.driver.find_elements(By.CSS_SELECTOR, "#greeting_1 audio")
    if not players:
        raise walk_failed("greeting 1 shows no player after its upload: %r" % element_text(walk, "greeting_table"))
    player_loads(walk, players[0])
    heard = tone_of_download(walk, context, "playback.wav?file=personal1", "greeting_back.wav")
    if abs(heard - GREETING_HZ) > 30:
        raise walk_failed("greeting 1 plays a %d Hz tone, not %d Hz" % (heard, GREETING_HZ))
    select(walk, "greeting").select_by_value("1")
    send_and_wait(walk, by_id(walk, "choose_greeting"))
    walk.inspect("admin")
    walk.open(page, "admin")
    chosen = select(walk, "greeting").first_selected_option.get_attribute("value")
    if chosen != "1":
        raise walk_failed("the greeting played reads %r when the page is opened again" % chosen)
    # A file that is no recording: refused, said on the page, not listed.
    select(walk, "greeting_slot").select_by_value("2")
    by_id(walk, "greeting_file").send_keys(not_audio(context))
    send_and_wait(walk, by_id(walk, "upload_greeting"))
    walk.inspect("admin")
    refusal = element_text(walk, "upload_refused")
    if "WAVE" not in refusal:
        raise walk_failed("the page says %r after a text file was uploaded as a greeting" % refusal)
    walk.shoot("admin_greeting_refused")
    walk.open(page, "admin")
    if walk.driver.find_elements(By.CSS_SELECTOR, "#greeting_2 audio, #upload_refused"):
        raise walk_failed("the refused greeting is listed, or its message stays, when the page is opened again")
    return ("201's mailbox is on with 5 s and a PIN; greeting 1 (%d Hz) is uploaded, plays back in the page, "
            "is chosen; a text file was refused with %r" % (heard, refusal))


def step_mailbox_call(walk, context):
    recordings = os.path.join(context.folder, "heard")
    os.makedirs(recordings, exist_ok=True)
    admin_walk.start_phone(context, 0, record_folder=recordings)
    output = os.path.join(context.folder, "baresip" + CALLER, "output.txt")

    def log():
        with open(output, errors="replace") as f:
            return f.read()

    admin_walk.phone_command(0, "dial", CALLEE)
    if not wait_until(lambda: "established" in log().lower(), 30, 0.2):
        raise walk_failed("the call from %s to %s was not answered: %s" % (CALLER, CALLEE, log()[-1500:]))

    def heard_file():
        found = [path for path in glob.glob(os.path.join(recordings, "*.wav")) if "dec" in os.path.basename(path)]
        return found[0] if found else None

    # What 200 hears grows while the greeting plays and 200's tone is
    # recorded: six seconds of it are enough for both.
    def heard_enough():
        path = heard_file()
        return path is not None and os.path.getsize(path) > 44 + 2 * 8000 * 6

    if not wait_until(heard_enough, 40, 0.2):
        raise walk_failed("200 heard too little of the mailbox: %r" % glob.glob(os.path.join(recordings, "*")))
    admin_walk.phone_command(0, "hangup")
    if not wait_until(lambda: "closed" in log().lower() or "terminated" in log().lower(), 20, 0.2):
        raise walk_failed("the call did not end: %s" % log()[-800:])
    samples, rate = samples_of(heard_file())
    first = first_second_heard(samples, rate)
    if first is None:
        raise walk_failed("200 heard only silence from the mailbox")
    heard = strongest_tone(first, rate)
    if abs(heard - GREETING_HZ) > 30:
        raise walk_failed("the mailbox's first second was a %d Hz tone, not the greeting's %d Hz" % (heard, GREETING_HZ))
    return "200's call to 201 reached the mailbox, whose first second was the greeting's %d Hz tone" % heard


def step_message_list(walk, context):
    from selenium.webdriver.common.by import By
    page = context.callee_page
    page_shows(walk, page, "admin", "message_table", [CALLER], seconds=30)
    rows = walk.driver.find_elements(By.CSS_SELECTOR, "#message_table tbody tr")
    if len(rows) != 1:
        raise walk_failed("201's message list shows %d rows" % len(rows))
    message = rows[0].get_attribute("id").split("_", 1)[1]
    walk.shoot("admin_message_listed")
    length = player_loads(walk, by_id(walk, "play_message_" + message))
    heard = tone_of_download(walk, context, "audio.wav?type=voicemail&id=" + message, "message.wav")
    if abs(heard - CALLER_HZ) > 30:
        raise walk_failed("the message plays a %d Hz tone, not the caller's %d Hz" % (heard, CALLER_HZ))
    accept_and_wait(walk, by_id(walk, "delete_message_" + message))
    walk.inspect("admin")
    page_lacks(walk, page, "admin", "message_table", CALLER)
    if element_text(walk, "message_empty") == "":
        raise walk_failed("the empty message list says nothing")
    return "the message from 200 was listed, its player loaded %.1f s of the caller's %d Hz tone, and it was " \
           "deleted" % (length, heard)


def row_with(walk, table, text):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table):
        if text in row.text:
            return row
    return None


def step_audio_page(walk, context):
    from selenium.webdriver.common.by import By
    context.phone_pages.append(("dom_audio.htm", "audio"))
    walk.open("dom_index.htm", "admin")
    walk.driver.find_element(By.CSS_SELECTOR, "#main-tabs a[href='dom_audio.htm']").click()
    walk.inspect("admin")
    # Hold music: uploaded, listed with a player, renamed, deleted.
    fill(walk, "moh_name", "Walk music")
    select(walk, "moh_type").select_by_value("file")
    by_id(walk, "moh_upload").send_keys(make_tone(context, "music.wav", MOH_HZ, 2))
    send_and_wait(walk, by_id(walk, "save_moh"))
    walk.inspect("admin")
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("the upload says %r" % element_text(walk, "write_done"))
    # The answer to the upload was a redirect: a reload fetches the page and
    # stores nothing a second time.
    walk.driver.refresh()
    walk.inspect("admin")
    rows = [row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#moh_table tbody tr") if "Walk music" in row.text]
    if len(rows) != 1 or element_text(walk, "write_done"):
        raise walk_failed("after a reload the list holds %d rows of the upload, the page says %r" % (
            len(rows), element_text(walk, "write_done")))
    page_shows(walk, "dom_audio.htm", "admin", "moh_table", ["Walk music"])
    row = row_with(walk, "moh_table", "Walk music")
    source = row.get_attribute("id").split("_", 1)[1]
    length = player_loads(walk, row.find_element(By.TAG_NAME, "audio"))
    heard = tone_of_download(walk, context, "audio.wav?type=moh&id=" + source, "music_back.wav")
    if abs(heard - MOH_HZ) > 30:
        raise walk_failed("the hold music plays a %d Hz tone, not %d Hz" % (heard, MOH_HZ))
    click(walk, "edit_moh_" + source)
    walk.inspect("admin")
    if by_id(walk, "moh_name").get_attribute("value") != "Walk music":
        raise walk_failed("the edit form holds %r" % by_id(walk, "moh_name").get_attribute("value"))
    fill(walk, "moh_name", "Walk music renamed")
    send_and_wait(walk, by_id(walk, "save_moh"))
    walk.inspect("admin")
    page_shows(walk, "dom_audio.htm", "admin", "moh_table", ["Walk music renamed"])
    player_loads(walk, row_with(walk, "moh_table", "renamed").find_element(By.TAG_NAME, "audio"))
    # No recording: refused with its message, nothing listed.
    fill(walk, "moh_name", "Not music")
    by_id(walk, "moh_upload").send_keys(not_audio(context))
    send_and_wait(walk, by_id(walk, "save_moh"))
    walk.inspect("admin")
    refusal = element_text(walk, "upload_refused")
    if "WAVE" not in refusal:
        raise walk_failed("the Audio page says %r after a text file was uploaded as hold music" % refusal)
    walk.open("dom_audio.htm", "admin")
    if "Not music" in element_text(walk, "moh_table") or walk.driver.find_elements(By.ID, "upload_refused"):
        raise walk_failed("the refused hold music is listed, or its message stays")
    # An audio file: uploaded, played, its words edited, deleted.
    fill(walk, "audio_desc", "Walk ring-back")
    click(walk, "audio_ringback")
    by_id(walk, "audio_upload").send_keys(make_tone(context, "ringback.wav", 900, 1))
    send_and_wait(walk, by_id(walk, "save_audio"))
    walk.inspect("admin")
    page_shows(walk, "dom_audio.htm", "admin", "audio_table", ["Walk ring-back"])
    row = row_with(walk, "audio_table", "Walk ring-back")
    file_row = row.get_attribute("id").split("_", 1)[1]
    player_loads(walk, row.find_element(By.TAG_NAME, "audio"))
    click(walk, "edit_audio_" + file_row)
    fill(walk, "audio_desc", "Walk tone edited")
    send_and_wait(walk, by_id(walk, "save_audio"))
    walk.inspect("admin")
    shown = page_shows(walk, "dom_audio.htm", "admin", "audio_table", ["Walk tone edited"])
    player_loads(walk, row_with(walk, "audio_table", "edited").find_element(By.TAG_NAME, "audio"))
    walk.shoot("admin_audio_listed")
    accept_and_wait(walk, row_with(walk, "moh_table", "renamed").find_element(By.CSS_SELECTOR, "form.post_control button"))
    walk.inspect("admin")
    page_lacks(walk, "dom_audio.htm", "admin", "moh_table", "Walk music")
    accept_and_wait(walk, row_with(walk, "audio_table", "edited").find_element(By.CSS_SELECTOR, "form.post_control button"))
    walk.inspect("admin")
    page_lacks(walk, "dom_audio.htm", "admin", "audio_table", "Walk tone")
    shared = shared_hold_music(walk, context)
    return ("hold music uploaded, played (%.1f s of %d Hz), renamed and deleted; a text file refused with %r; "
            "an audio file uploaded, played, edited to %r and deleted; %s" % (
                length, heard, refusal, " ".join(shown.split()), shared))


def shared_hold_music(walk, context):
    """The system's Audio page keeps the hold music every domain shares: a
    source made there is listed there, not among the domain's own."""
    from selenium.webdriver.common.by import By
    context.phone_pages.append(("reg_audio.htm", "shared_audio"))
    click(walk, "system-pages")
    walk.inspect("admin")
    walk.driver.find_element(By.CSS_SELECTOR, "#main-tabs a[href='reg_audio.htm']").click()
    walk.inspect("admin")
    fill(walk, "moh_name", "Shared music")
    by_id(walk, "moh_upload").send_keys(make_tone(context, "shared.wav", 500, 1))
    send_and_wait(walk, by_id(walk, "save_moh"))
    walk.inspect("admin")
    page_shows(walk, "reg_audio.htm", "admin", "moh_table", ["Shared music"])
    player_loads(walk, row_with(walk, "moh_table", "Shared music").find_element(By.TAG_NAME, "audio"))
    walk.shoot("admin_shared_audio")
    page_lacks(walk, "dom_audio.htm", "admin", "moh_table", "Shared music")
    walk.open("reg_audio.htm", "admin")
    accept_and_wait(walk, row_with(walk, "moh_table", "Shared music").find_element(By.CSS_SELECTOR,
                                                                                     "form.post_control button"))
    walk.inspect("admin")
    page_lacks(walk, "reg_audio.htm", "admin", "moh_table", "Shared music")
    return "the system's Audio page made, played and deleted shared hold music the domain's page does not list"


if __name__ == "__main__":
    feature_walk.main("mailbox_audio", [
        ("mailbox set up on the account page", step_mailbox_pages),
        ("an unanswered call reaches the mailbox's greeting", step_mailbox_call),
        ("the message is listed, played and deleted", step_message_list),
        ("hold music and audio files on the Audio page", step_audio_page),
    ])
