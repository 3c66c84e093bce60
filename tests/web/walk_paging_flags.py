"""The walk of the smaller account types: a paging group, a service flag, a
park orbit and a calling card, each made from the Accounts page and set up
on its own account page with clicks and typing; real phones (baresip as 200
and 201) then prove the paging group, the flag and the orbit. One setting of
each is changed and found again after a reload, and each is deleted from its
page and gone from the account list.

Usage and exit status as feature_walk.py says.
"""
import os
import subprocess

import admin_walk
import feature_walk
from feature_walk import account_page, by_id, choose, chosen, value_of
from admin_walk import click, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from started_server import wait_until

LEVEL = "admin"
PAGING = "400"
FLAG = "410"
ORBIT = "420"
CARD = "430"
# The account list's words for the types, as the type select offers them.
KINDS = {PAGING: "Paging group", FLAG: "Service flag", ORBIT: "Park orbit", CARD: "Calling card"}
# A second account of each kind, made to be deleted; the first ones stay for
# the phone-sized window's look.
SPARES = {"401": "Paging group", "411": "Service flag", "421": "Park orbit", "431": "Calling card"}


def save(walk, button):
    send_and_wait(walk, by_id(walk, button))
    walk.inspect(LEVEL)


def confirmed(walk, control):
    """Clicks a control that asks first, says yes, and waits for the page
    the answer brings."""
    from selenium.common.exceptions import NoAlertPresentException

    def asked():
        try:
            walk.driver.switch_to.alert.accept()
            return True
        except NoAlertPresentException:
            return False

    def gone():
        try:
            control.is_enabled()
            return False
        except Exception:
            return True

    control.click()
    if not wait_until(asked, 10, 0.1):
        raise walk_failed("the control did not ask before deleting")
    if not wait_until(gone, 20, 0.1):
        raise walk_failed("the page did not answer the deletion")
    walk.inspect(LEVEL)


def reopened(walk):
    walk.open("dom_account.htm", LEVEL)


def phone_output(context, extension):
    with open(os.path.join(context.folder, "baresip" + extension, "output.txt"), errors="replace") as f:
        return f.read()


def count_in(context, extension, text):
    return phone_output(context, extension).count(text)


def wait_for_more(context, extension, text, before, what):
    if not wait_until(lambda: count_in(context, extension, text) > before, 20, 0.1):
        raise walk_failed("%s: %s never showed %r: %s" % (what, extension, text,
                                                          phone_output(context, extension)[-1500:]))


def phones_started(context):
    if "phone200" not in context.peers:
        admin_walk.start_phone(context, 0)
        admin_walk.start_phone(context, 1, answer_mode="auto")


def step_accounts(walk, context):
    """Four accounts from the account form, each of its type."""
    from selenium.webdriver.support.ui import Select
    made = dict(KINDS, **SPARES)
    for account, kind in made.items():
        walk.open("dom_accounts.htm", LEVEL)
        Select(by_id(walk, "account_type")).select_by_visible_text(kind)
        fill(walk, "account_ext", account)
        save(walk, "create_account")
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", list(made))
    listed = {account: admin_walk.listed_type(walk, account) for account in made}
    if listed != made:
        raise walk_failed("the account list shows the types %r" % listed)
    return "the account list shows %s" % ", ".join("%s as %s" % item for item in listed.items())


def make_wav(context, name, seconds):
    path = os.path.join(context.folder, name)
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", str(seconds), "sine", "700",
                    "vol", "0.4"], check=True)
    return path


def step_paging(walk, context):
    """The paging group's members and who may page it, saved and kept; 200
    calling the group pages 201, whose phone answers by itself."""
    context.phone_pages.append((account_page(walk, PAGING), "paging_group"))
    fill(walk, "hoot_display", "Walk page")
    fill(walk, "hoot_ext", "201")
    fill(walk, "hoot_perm", "200")
    choose(walk, "hoot_mode", "calls")
    choose(walk, "hoot_record", "live")
    save(walk, "save_hoot")
    reopened(walk)
    walk.shoot("admin_paging_group_page")
    kept = {field: value_of(walk, field) for field in ("hoot_display", "hoot_ext", "hoot_perm")}
    if kept != {"hoot_display": "Walk page", "hoot_ext": "201", "hoot_perm": "200"} or \
            chosen(walk, "hoot_record") != "live":
        raise walk_failed("the paging group's page reads %r, %s when opened again" % (kept, chosen(walk, "hoot_record")))
    phones_started(context)
    established = count_in(context, "201", "Call established")
    admin_walk.phone_command(0, "dial", PAGING)
    wait_for_more(context, "201", "Call established", established, "a call from 200 to paging group " + PAGING)
    admin_walk.phone_command(0, "hangup")
    return "the page keeps members 201, pager 200; 200 calling %s paged 201, which answered by itself" % PAGING


def step_announcement(walk, context):
    """The group's announcement: a file that is no WAVE is refused with the
    page's words, a WAVE file is taken; played to the members, it shows in
    the list of pages until its stop control ends it; then it is deleted."""
    from selenium.webdriver.common.by import By
    account_page(walk, PAGING)
    text = os.path.join(context.folder, "not_audio.wav")
    with open(text, "w", encoding="utf-8") as f:
        f.write("this is no sound\n" * 20)
    by_id(walk, "announcement_file").send_keys(text)
    save(walk, "upload_announcement")
    if not element_text(walk, "upload_refused"):
        raise walk_failed("a file that is no WAVE was taken without a word")
    if by_id(walk, "announcement_controls").is_displayed():
        raise walk_failed("the refused file became the announcement")
    by_id(walk, "announcement_file").send_keys(make_wav(context, "announcement.wav", 40))
    save(walk, "upload_announcement")
    reopened(walk)
    if walk.driver.find_elements(By.ID, "upload_refused"):
        raise walk_failed("the page still says the upload was refused")
    controls = by_id(walk, "announcement_controls")
    if not controls.is_displayed() or not controls.find_elements(By.CSS_SELECTOR, "a[href^='playback.wav']"):
        raise walk_failed("the uploaded announcement shows no play control")
    # The play link serves the group's own announcement.
    href = controls.find_element(By.CSS_SELECTOR, "a[href^='playback.wav']").get_attribute("href")
    status, _, body = context.server.get("/" + href.split("/", 3)[3], cookie=walk.session_cookie(),
                                         host=context.domain)
    if status != 200 or not body.startswith(b"RIFF"):
        raise walk_failed("the announcement's play link answered %s" % status)
    walk.shoot("admin_paging_announcement")
    phones_started(context)
    established = count_in(context, "201", "Call established")
    save(walk, "play_announcement")
    wait_for_more(context, "201", "Call established", established, "the announcement played to the group")
    page_shows(walk, "dom_account.htm", LEVEL, "page_table", [PAGING])
    walk.shoot("admin_paging_page_playing")
    closed = count_in(context, "201", "session closed")
    row = walk.driver.find_element(By.CSS_SELECTOR, "#page_table tbody tr")
    confirmed(walk, row.find_element(By.CSS_SELECTOR, "form.post_control button"))
    wait_for_more(context, "201", "session closed", closed, "the stopped page")
    if not wait_until(lambda: (reopened(walk), not by_id(walk, "page_table").is_displayed())[1], 20, 0.5):
        raise walk_failed("the stopped page is still listed: %r" % element_text(walk, "page_table"))
    # The announcement's delete control.
    confirmed(walk, by_id(walk, "announcement_controls").find_element(By.CSS_SELECTOR, "form.post_control button"))
    reopened(walk)
    if by_id(walk, "announcement_controls").is_displayed() or not by_id(walk, "announcement_empty").is_displayed():
        raise walk_failed("the deleted announcement is still shown")
    return ("a text file was refused with the page's words; the WAVE announcement played to 201, was listed "
            "while it played, its stop control hung 201 up and emptied the list; its delete control removed it")


def flag_now(walk):
    return element_text(walk, "flag_now")


def step_flag(walk, context):
    """The flag set off by hand on its page, 200 allowed to switch it: 200
    calling it switches it on, as the page then says; set to follow the
    clock on the page, the flag answers 200's call without switching."""
    context.phone_pages.append((account_page(walk, FLAG), "service_flag"))
    fill(walk, "flag_display", "Night")
    choose(walk, "flag_mode", "manual")
    choose(walk, "flag_state", "false")
    fill(walk, "flag_allow", "200")
    choose(walk, "flag_sound", "night")
    save(walk, "save_flag")
    fill(walk, "flag_pin", "4711")
    save(walk, "save_flag_pin")
    reopened(walk)
    walk.shoot("admin_service_flag_page")
    if flag_now(walk) != "Off" or value_of(walk, "flag_allow") != "200" or chosen(walk, "flag_sound") != "night":
        raise walk_failed("the flag's page reads %r, %r, %r" % (flag_now(walk), value_of(walk, "flag_allow"),
                                                               chosen(walk, "flag_sound")))
    if element_text(walk, "flag_pin_state") != "A PIN is set." or value_of(walk, "flag_pin"):
        raise walk_failed("the flag's PIN reads %r" % element_text(walk, "flag_pin_state"))
    # Saved again without a PIN typed, the PIN stays; removed, it goes.
    save(walk, "save_flag_pin")
    if element_text(walk, "flag_pin_state") != "A PIN is set.":
        raise walk_failed("an empty PIN field removed the PIN: %r" % element_text(walk, "flag_pin_state"))
    save(walk, "clear_flag_pin")
    reopened(walk)
    if not element_text(walk, "flag_pin_state").startswith("No PIN is set"):
        raise walk_failed("the removed PIN reads %r" % element_text(walk, "flag_pin_state"))
    phones_started(context)
    closed = count_in(context, "200", "session closed")
    admin_walk.phone_command(0, "dial", FLAG)
    wait_for_more(context, "200", "session closed", closed, "the flag's call")
    page_shows(walk, "dom_account.htm", LEVEL, "flag_now", ["On"])
    if chosen(walk, "flag_state") != "true":
        raise walk_failed("the flag switched by the call shows the state %r" % chosen(walk, "flag_state"))
    # Following the clock, with no hours listed: on all week. The flag now
    # answers without switching.
    choose(walk, "flag_mode", "clock")
    for day in ("mon", "tue", "wed", "thu", "fri", "sat", "sun"):
        fill(walk, "flag_" + day, "")
    click(walk, "flag_invert")
    save(walk, "save_flag")
    reopened(walk)
    if chosen(walk, "flag_mode") != "clock" or flag_now(walk) != "Off" or not by_id(walk, "flag_invert").is_selected():
        raise walk_failed("the flag set to the clock, turned round, reads %r %r" % (chosen(walk, "flag_mode"),
                                                                                    flag_now(walk)))
    closed = count_in(context, "200", "session closed")
    admin_walk.phone_command(0, "dial", FLAG)
    wait_for_more(context, "200", "session closed", closed, "the clock flag's call")
    reopened(walk)
    if flag_now(walk) != "Off":
        raise walk_failed("a call switched the flag that follows the clock: %r" % flag_now(walk))
    return ("the flag saved off by hand, 200 allowed, a PIN set (not shown), kept, removed; 200's call switched it on; "
            "following the clock turned round it reads off and 200's call left it so")


def step_orbit(walk, context):
    """The orbit's reminder and destination, saved and kept; 200 calling the
    empty orbit is answered (nothing to pick up)."""
    context.phone_pages.append((account_page(walk, ORBIT), "park_orbit"))
    fill(walk, "orbit_name", "Lobby")
    choose(walk, "orbit_reminder_kind", "after")
    fill(walk, "orbit_reminder", "45")
    fill(walk, "orbit_destination", "201")
    save(walk, "save_orbit")
    reopened(walk)
    walk.shoot("admin_park_orbit_page")
    kept = (value_of(walk, "orbit_name"), chosen(walk, "orbit_reminder_kind"), value_of(walk, "orbit_reminder"),
            value_of(walk, "orbit_destination"))
    if kept != ("Lobby", "after", "45", "201"):
        raise walk_failed("the orbit's page reads %r" % (kept,))
    # No reminder: the number field goes, the choice stays.
    choose(walk, "orbit_reminder_kind", "false")
    save(walk, "save_orbit")
    reopened(walk)
    if chosen(walk, "orbit_reminder_kind") != "false" or by_id(walk, "orbit_reminder").is_displayed():
        raise walk_failed("the orbit without reminder reads %r" % chosen(walk, "orbit_reminder_kind"))
    phones_started(context)
    established = count_in(context, "200", "Call established")
    admin_walk.phone_command(0, "dial", ORBIT)
    wait_for_more(context, "200", "Call established", established, "a call from 200 to orbit " + ORBIT)
    admin_walk.phone_command(0, "hangup")
    return "the orbit keeps its name, reminder and destination, then no reminder; 200's call to it was answered"


def step_card(walk, context):
    context.phone_pages.append((account_page(walk, CARD), "calling_card"))
    fill(walk, "card_balthres", "5.00")
    choose(walk, "card_autodial", "nanpa")
    click(walk, "card_callback")
    save(walk, "save_card")
    reopened(walk)
    walk.shoot("admin_calling_card_page")
    kept = (value_of(walk, "card_balthres"), chosen(walk, "card_autodial"), by_id(walk, "card_callback").is_selected())
    if kept != ("5.00", "nanpa", True):
        raise walk_failed("the calling card's page reads %r" % (kept,))
    # One setting changed: the call-back goes off again.
    click(walk, "card_callback")
    save(walk, "save_card")
    reopened(walk)
    if by_id(walk, "card_callback").is_selected() or chosen(walk, "card_autodial") != "nanpa":
        raise walk_failed("the calling card's call-back is still on after it was turned off")
    return "the card keeps its credit threshold, autodial rule and call-back, and the call-back turned off"


def step_delete(walk, context):
    """Each account's delete control; the list no longer has it."""
    for account in SPARES:
        account_page(walk, account)
        confirmed(walk, by_id(walk, "delete_this_account"))
        page_lacks(walk, "dom_accounts.htm", LEVEL, "account_table", account)
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", list(KINDS))
    return "the delete controls of %s removed them from the account list" % ", ".join(SPARES)


# The paging group's steps apart from the other kinds'; each group makes
# the accounts first.
feature_walk.main("paging_flags", [[
    ("accounts of the four kinds from the account form", step_accounts),
    ("paging group set up and paged by 200", step_paging),
    ("paging group announcement uploaded, played, stopped and deleted", step_announcement),
], [
    ("accounts of the four kinds from the account form", step_accounts),
    ("service flag switched on its page and by a call", step_flag),
    ("park orbit set up and answering", step_orbit),
    ("calling card set up", step_card),
    ("each deleted from its page", step_delete),
]])
