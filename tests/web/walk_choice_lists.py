#!/usr/bin/env python3
"""The choice lists of the settings pages, walked by the domain's
administrator and by user 200. The administrator uploads an audio file
marked as a ring-back tone and makes a service flag; on 200's account page
the ring-back tones while ringing and while in a call and the extension's
ring melody are chosen, each kept after a reload (the melody is 200's in
REST too), and a tone of another domain's cannot be forged in. User 200
then chooses a time zone and the page and prompt languages on its settings
page, and when its cell phone rings on its forwarding page; each choice is
kept after a reload and is 200's setting in REST.

Usage: walk_choice_lists.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import wave

import admin_walk
import feature_walk
from admin_walk import fill, page_shows, send_and_wait, walk_failed
from feature_walk import account_page, by_id, chosen

LEVEL = "admin"
FLAG = ("300", "Night service")
TONE = "Walk ring-back"
MELODY = "ring3"
ZONE = "Europe/Berlin"
# The prompt languages the walk's server offers; the page language stays
# English, the only one the dictionary holds.
SETTINGS = "<languages_audio>en fr</languages_audio>"


def select(walk, element_id):
    from selenium.webdriver.support.ui import Select
    return Select(by_id(walk, element_id))


def choose_text(walk, element_id, text):
    select(walk, element_id).select_by_visible_text(text)
    return chosen(walk, element_id)


def quiet_wav(context, name):
    """A second of silence, as the audio page accepts it (mono, 8000 Hz,
    16-bit PCM)."""
    path = os.path.join(context.folder, name)
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(8000)
        f.writeframes(b"\0\0" * 8000)
    return path


def user_settings(context):
    return admin_walk.rest_request(context, "GET", "/rest/domain/%s/user_settings/%s" % (
        context.domain, context.user[0]))


def step_setup(walk, context):
    """A ring-back tone on the domain's audio page and a named service flag
    from the account form."""
    walk.open("dom_audio.htm", LEVEL)
    fill(walk, "audio_desc", TONE)
    by_id(walk, "audio_ringback").click()
    by_id(walk, "audio_upload").send_keys(quiet_wav(context, "ringback.wav"))
    send_and_wait(walk, by_id(walk, "save_audio"))
    walk.inspect(LEVEL)
    page_shows(walk, "dom_audio.htm", LEVEL, "audio_table", [TONE])
    walk.open("dom_accounts.htm", LEVEL)
    select(walk, "account_type").select_by_visible_text("Service flag")
    fill(walk, "account_ext", FLAG[0])
    send_and_wait(walk, by_id(walk, "create_account"))
    walk.inspect(LEVEL)
    account_page(walk, FLAG[0])
    fill(walk, "flag_display", FLAG[1])
    send_and_wait(walk, by_id(walk, "save_flag"))
    walk.inspect(LEVEL)
    return "ring-back tone %r uploaded, service flag %s named %r" % (TONE, FLAG[0], FLAG[1])


def step_account_choices(walk, context):
    """On 200's account page: the tone while ringing, the tone while in a
    call and the ring melody, each from its own form, kept after a reload;
    the melody is 200's in REST. A posted tone id that is no tone of the
    domain's is not stored."""
    address = account_page(walk, context.user[0])
    context.phone_pages.append((address, "account_choices"))
    offered = [option.text for option in select(walk, "rf").options]
    if offered != ["The domain's tone", TONE] or chosen(walk, "rf") != "":
        raise walk_failed("the ring-back list offers %r, %r chosen" % (offered, chosen(walk, "rf")))
    tone = choose_text(walk, "rf", TONE)
    choose_text(walk, "rb", TONE)
    send_and_wait(walk, by_id(walk, "save_ringback"))
    walk.inspect(LEVEL)
    walk.open(address, LEVEL)
    if (chosen(walk, "rf"), chosen(walk, "rb")) != (tone, tone):
        raise walk_failed("after a reload the tones are %r and %r, not %s" % (
            chosen(walk, "rf"), chosen(walk, "rb"), tone))
    # While in a call the domain's tone again: one list changes without
    # the other.
    choose_text(walk, "rb", "The domain's tone")
    send_and_wait(walk, by_id(walk, "save_ringback"))
    walk.inspect(LEVEL)
    walk.open(address, LEVEL)
    if (chosen(walk, "rf"), chosen(walk, "rb")) != (tone, ""):
        raise walk_failed("after the second save the tones are %r and %r" % (chosen(walk, "rf"), chosen(walk, "rb")))
    # An audio row that does not exist, forged as an option, stays out.
    walk.driver.execute_script(
        "var box = document.getElementById('rb'); var option = document.createElement('option');"
        "option.value = '9999'; box.appendChild(option); box.value = '9999';")
    send_and_wait(walk, by_id(walk, "save_ringback"))
    walk.inspect(LEVEL)
    walk.open(address, LEVEL)
    if chosen(walk, "rb") != "" or "9999" in [o.get_attribute("value") for o in select(walk, "rb").options]:
        raise walk_failed("a forged tone id was stored: %r" % chosen(walk, "rb"))

    melodies = [option.get_attribute("value") for option in select(walk, "extensions:melody").options]
    if MELODY not in melodies or "intercom" in melodies:
        raise walk_failed("the melody list offers %r" % melodies)
    select(walk, "extensions:melody").select_by_value(MELODY)
    send_and_wait(walk, by_id(walk, "save_ring"))
    walk.inspect(LEVEL)
    walk.open(address, LEVEL)
    if chosen(walk, "extensions:melody") != MELODY:
        raise walk_failed("after a reload the melody is %r" % chosen(walk, "extensions:melody"))
    walk.shoot("account_choices_kept")
    stored = user_settings(context).get("melody")
    if stored != MELODY:
        raise walk_failed("REST gives 200's melody as %r" % stored)
    return "tone %s kept while ringing, the domain's while in a call, a forged id refused; melody %s kept" % (
        tone, MELODY)


def step_user_settings(walk, context):
    """200 chooses its time zone and languages on its settings page: kept
    after a reload and 200's in REST."""
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", context.user[0], context.user[1], admin_walk.start_page(walk))
    walk.open("usr_core_settings.htm", "user")
    context.user_phone_pages.append(("usr_core_settings.htm#regional", "settings_regional"))
    before = [chosen(walk, field) for field in ("tz", "lang_web", "lang_audio")]
    if before != ["", "", ""]:
        raise walk_failed("a new user's choices are %r" % before)
    prompts = [option.get_attribute("value") for option in select(walk, "lang_audio").options]
    if prompts != ["", "en", "fr"]:
        raise walk_failed("the prompt languages offered are %r" % prompts)
    zone_label = next(option.text for option in select(walk, "tz").options
                      if option.get_attribute("value") == ZONE)
    if not zone_label.startswith(ZONE + " - "):
        raise walk_failed("the zone is offered as %r" % zone_label)
    select(walk, "tz").select_by_value(ZONE)
    select(walk, "lang_web").select_by_value("en")
    select(walk, "lang_audio").select_by_value("fr")
    send_and_wait(walk, by_id(walk, "save_regional"))
    walk.inspect("user")
    walk.open("usr_core_settings.htm", "user")
    kept = [chosen(walk, field) for field in ("tz", "lang_web", "lang_audio")]
    if kept != [ZONE, "en", "fr"]:
        raise walk_failed("after a reload the page shows %r" % kept)
    walk.shoot("user_regional_kept")
    stored = user_settings(context)
    given = [stored.get(field) for field in ("tz", "lang_web", "lang_audio")]
    if given != [ZONE, "en", "fr"]:
        raise walk_failed("REST gives 200's zone and languages as %r" % given)
    return "zone %s, page language en and prompt language fr kept and given by REST" % ZONE


def step_cell_when(walk, context):
    """200 has its cell phone ring only while the service flag is off, then
    only outside office hours: each kept after a reload and in REST."""
    walk.open("usr_forward.htm", "user")
    context.user_phone_pages.append(("usr_forward.htm#cell", "forward_cell"))
    texts = [option.text for option in select(walk, "cell_night").options]
    if texts != ["Always", "Outside office hours", FLAG[1]] or chosen(walk, "cell_night") != "":
        raise walk_failed("the cell phone list offers %r, %r chosen" % (texts, chosen(walk, "cell_night")))
    results = []
    for text in (FLAG[1], "Outside office hours"):
        walk.open("usr_forward.htm", "user")
        wanted = choose_text(walk, "cell_night", text)
        send_and_wait(walk, by_id(walk, "save_cell"))
        walk.inspect("user")
        walk.open("usr_forward.htm", "user")
        if chosen(walk, "cell_night") != wanted:
            raise walk_failed("after choosing %r the page shows %r" % (text, chosen(walk, "cell_night")))
        stored = user_settings(context).get("cell_night")
        if stored != wanted:
            raise walk_failed("REST gives cell_night %r after choosing %r (%s)" % (stored, text, wanted))
        results.append("%s (%s)" % (text, wanted))
    walk.shoot("user_cell_when_kept")
    return "the cell phone rings by " + ", then ".join(results)


feature_walk.main("choice_lists", [
    ("the domain's tone and flag are made", step_setup),
    ("the administrator chooses tones and a melody", step_account_choices),
    ("the user chooses zone and languages", step_user_settings),
    ("the user chooses when the cell phone rings", step_cell_when),
], settings=SETTINGS)
