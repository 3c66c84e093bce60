#!/usr/bin/env python3
"""What a new administrator meets, from the pages: the Ports card says which
changes need no restart; an update from an http:// list is refused beside
its address, with the tabs around it; a backup past its size limit brings
him back to the Backup tab with the reason; the Backup tab's list of what
a restore left closed fits a 390-pixel phone; the super administrator
changes his own password (the current one asked first) and signs in with
the new one; a remote set-up sent to an address nothing is sent to says it
was not sent, and why; a live call is ended only after the question, and
the page says it was ended.
"""

import admin_walk
import feature_walk
from admin_walk import element_text, fill, page_shows, send_and_wait, wait_until, walk_failed
from feature_walk import by_id

LEVEL = "admin"
NEW_PASSWORD = "Walk-Own-Pw-83x"
# A system administrator made without a password: the Backup tab lists him
# as closed until one is set. His long name, without a break, is what would
# widen a phone's page if the list did not wrap.
CLOSED_ADMIN = "closedadministrator" + "x" * 48


def notice(walk):
    return element_text(walk, "write_done")


def has_tabs(walk):
    from selenium.webdriver.common.by import By
    return bool(walk.driver.find_elements(By.CSS_SELECTOR, "#sub-tabs a")) and \
        bool(walk.driver.find_elements(By.ID, "signout"))


def step_ports_card(walk, context):
    """The Ports card says what a changed port does, as the server does it."""
    walk.open("reg_settings.htm", LEVEL)
    hint = walk.driver.find_element("css selector", "#ports p.hint").text
    for words in ("The web ports move within two minutes",
                  "only a SIP port taken away stays open until the server next starts"):
        if words not in hint:
            raise walk_failed("the Ports card says %r" % hint)
    # It does not promise that nothing needs a restart beside the one that does.
    if "No change here needs a restart" in hint:
        raise walk_failed("the Ports card contradicts itself: %r" % hint)
    walk.shoot("ports_card")
    return "the Ports card says which change waits for the next start"


def step_update_refused(walk, context):
    """An update list over http:// is refused beside its address; nothing
    starts, and the page keeps its tabs."""
    context.phone_pages.append(("reg_update.htm", "update"))
    walk.open("reg_update.htm", LEVEL)
    fill(walk, "update_url", "http://updates.walk.test/update-list.xml")
    send_and_wait(walk, by_id(walk, "start_update"))
    walk.inspect(LEVEL)
    walk.shoot("update_http_refused")
    beside = element_text(walk, "refused_url")
    if "https://" not in beside or walk.page_name() != "reg_update.htm" or not has_tabs(walk):
        raise walk_failed("the http:// list is told as %r on %s" % (beside, walk.page_name()))
    if "started" in notice(walk) or "No update has been started" not in element_text(walk, "update_state"):
        raise walk_failed("the refused update reads %r / %r" % (notice(walk), element_text(walk, "update_state")))
    return "an http:// update list was refused beside its field (%s); nothing started" % beside


def set_backup_limit(walk, limit):
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "max_tar", limit)
    send_and_wait(walk, by_id(walk, "save_web"))
    walk.inspect(LEVEL)
    if notice(walk) != "Saved.":
        raise walk_failed("saving the backup limit %s says %r" % (limit, notice(walk)))


def step_backup_too_large(walk, context):
    """A backup past its limit: back on the Backup tab, with the limit
    named and the tabs there, and no bare error page."""
    set_backup_limit(walk, "20000")
    walk.open("reg_backup.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "download_backup"))
    walk.inspect(LEVEL)
    walk.shoot("backup_too_large")
    told = element_text(walk, "write_refused")
    if walk.page_name() != "reg_backup.htm" or not has_tabs(walk) or "larger than the limit of 20000 bytes" not in told:
        raise walk_failed("the oversized backup is told as %r on %s" % (told, walk.page_name()))
    set_backup_limit(walk, "0")
    return "the oversized backup brought the Backup tab back, saying: " + told


def step_closed_list_on_a_phone(walk, context):
    """An administrator without a password is listed as closed on the
    Backup tab and on the Administrators tab; at 390 pixels neither page
    is wider than the screen."""
    from selenium.webdriver.common.by import By
    walk.open("reg_admins.htm", LEVEL)
    walk.driver.find_element(By.CSS_SELECTOR, "#system_admin_table #new_admin_name").send_keys(CLOSED_ADMIN)
    send_and_wait(walk, by_id(walk, "save_system_admins"))
    walk.inspect(LEVEL)
    page_shows(walk, "reg_admins.htm", LEVEL, "admins_closed_list", [CLOSED_ADMIN])
    page_shows(walk, "reg_backup.htm", LEVEL, "secrets_to_set_list", [CLOSED_ADMIN + ": cannot sign in"])
    widths = {}
    walk.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    try:
        for page in ("reg_backup.htm", "reg_admins.htm"):
            walk.open(page, LEVEL)
            walk.shoot("closed_list_390_" + page.split(".")[0])
            widths[page] = walk.driver.execute_script(
                "return Math.max(document.documentElement.scrollWidth, document.body.scrollWidth)")
    finally:
        walk.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    wide = {page: width for page, width in widths.items() if width > 390}
    if wide:
        raise walk_failed("at 390 pixels, pages with the closed list are wider: %r" % wide)
    return "the closed list names %s; at 390 pixels the pages are %r wide" % (CLOSED_ADMIN[:20] + "...", widths)


def send_own_login(walk, current, password):
    """Fills in the "Your sign-in" card and sends it."""
    walk.open("reg_admins.htm", LEVEL)
    fill(walk, "own_current", current)
    fill(walk, "own_password", password)
    fill(walk, "own_password2", password)
    send_and_wait(walk, by_id(walk, "save_own_login"))
    walk.inspect(LEVEL)


def step_own_password(walk, context):
    """The super administrator changes his password on the Administrators
    tab: a wrong current password is refused beside its field, and a weak
    new one with the policy's words; the right one takes the new password,
    which then signs in, and the old one does not."""
    from selenium.webdriver.common.by import By
    name, old = context.admin
    context.phone_pages.append(("reg_admins.htm", "administrators"))
    send_own_login(walk, "not-" + old, NEW_PASSWORD)
    walk.shoot("own_password_refused")
    beside = element_text(walk, "refused_own_current")
    if "not right" not in beside:
        raise walk_failed("a wrong current password is told as %r" % beside)
    send_own_login(walk, old, "abc")
    weak = element_text(walk, "refused_own_password")
    if not weak:
        raise walk_failed("a weak new password was not refused beside its field")
    send_own_login(walk, old, NEW_PASSWORD)
    walk.shoot("own_password_changed")
    if "Your password was changed" not in notice(walk):
        raise walk_failed("the change says %r" % notice(walk))
    admin_walk.sign_out_of_admin(walk, context)
    # The old password no longer signs in: the sign-in page stays.
    walk.open(admin_walk.start_page(walk), LEVEL + "_login")
    field = walk.driver.find_element(By.NAME, "login_account")
    field.clear()
    field.send_keys(name)
    walk.driver.find_element(By.NAME, "login_password").send_keys(old)
    walk.driver.find_element(By.ID, "login").click()
    if wait_until(lambda: "_index.htm" in walk.driver.current_url, 8, 0.5):
        raise walk_failed("the old password still signs in")
    context.admin = (name, NEW_PASSWORD)
    admin_walk.signed_in_as_admin(walk, context)
    walk.shoot("signed_in_with_new_password")
    return "the wrong current password was refused (%s), a weak one too (%s); the new one signs in" % (beside, weak)


def step_remote_setup_not_sent(walk, context):
    """A remote set-up to this server's own web port: the page says it was
    not sent, and why, instead of "Sent to"."""
    context.phone_pages.append(("dom_phones.htm", "phones"))
    walk.open("dom_phones.htm", LEVEL)
    fill(walk, "setup_mac", "00:11:22:33:44:55")
    fill(walk, "setup_url", "http://127.0.0.1/rest/system/config")
    fill(walk, "setup_body", "GET")
    by_id(walk, "send_setup").click()
    said = [""]

    def told():
        said[0] = element_text(walk, "setup_outcome")
        return said[0].startswith("Not sent to 127.0.0.1:80:")

    if not wait_until(told, 30, 0.3):
        raise walk_failed("the refused set-up is told as %r" % said[0])
    walk.shoot("remote_setup_not_sent")
    if "Sent to" in said[0] or "own listening ports" not in said[0]:
        raise walk_failed("the refused set-up says %r" % said[0])
    hint = walk.driver.find_element("css selector", "#remote_setup p.hint").text
    if "Grandstream, Polycom, Cisco SPA and Linksys" not in hint:
        raise walk_failed("the GET hint says %r" % hint)
    return "the page says: " + said[0]


def step_end_call(walk, context):
    """A call in progress is ended from the system's calls page only after
    the question, and the page says it was ended."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    for number in (0, 1):
        admin_walk.start_phone(context, number)
    caller, callee = (extension for extension, _ in context.phones[:2])
    admin_walk.phone_command(0, "dial", callee)
    page_shows(walk, "reg_calls.htm", LEVEL, "call_table", [caller, callee])
    admin_walk.phone_command(1, "accept")
    page_shows(walk, "reg_calls.htm", LEVEL, "call_table", [caller, callee, "connected"])
    context.phone_pages.append(("reg_calls.htm", "calls"))
    control = walk.driver.find_element(By.CSS_SELECTOR, "#call_table form.post_control button")
    if control.get_attribute("title") != "End call":
        raise walk_failed("the call's control is titled %r" % control.get_attribute("title"))
    # Refused at the question: the call stays.
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    question = walk.driver.switch_to.alert.text
    walk.driver.switch_to.alert.dismiss()
    page_shows(walk, "reg_calls.htm", LEVEL, "call_table", [caller, callee, "connected"])
    control = walk.driver.find_element(By.CSS_SELECTOR, "#call_table form.post_control button")
    admin_walk.agree_and_wait(walk, control)
    walk.inspect(LEVEL)
    walk.shoot("call_ended")
    if notice(walk) != "The call was ended.":
        raise walk_failed("ending the call says %r" % notice(walk))
    admin_walk.page_lacks(walk, "reg_calls.htm", LEVEL, "call_table", callee)
    return "asked %r; the call stayed when declined and ended when agreed" % question


def step_tabs_at_laptop_width(walk, context):
    """At 1366 pixels, a laptop's width, every system tab is in sight: the
    tab row needs no scrolling and no tab is cut at the window's edge; the
    Delete buttons of the administrators' rows look as buttons do here."""
    from selenium.webdriver.common.by import By
    walk.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 1366, "height": 768, "deviceScaleFactor": 1, "mobile": False})
    try:
        walk.open("reg_index.htm", LEVEL)
        walk.shoot("system_tabs_1366")
        sizes = walk.driver.execute_script(
            "var s = document.getElementById('tab-scroller');"
            "var last = s.querySelectorAll('a.top_nav'); last = last[last.length - 1].getBoundingClientRect();"
            "return [s.scrollWidth, s.clientWidth, last.right, s.getBoundingClientRect().right];")
        walk.open("dom_settings.htm", LEVEL)
        delete = walk.driver.find_elements(By.CSS_SELECTOR, "#domain_admin_table button.delete")
        background = delete[0].value_of_css_property("background-color") if delete else None
    finally:
        walk.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    if sizes[0] > sizes[1] or sizes[2] > sizes[3]:
        raise walk_failed("at 1366 pixels the system tabs need %r pixels of %r, the last ends at %r of %r" % tuple(sizes))
    if background is not None and background in ("rgba(239, 239, 239, 1)", "rgb(239, 239, 239)", "rgba(0, 0, 0, 0)"):
        raise walk_failed("the rows' Delete buttons are the browser's own grey (%s)" % background)
    return "at 1366 pixels the tabs take %r of %r pixels; a row's Delete button is %s" % (sizes[0], sizes[1], background)


def save_longest_message(walk, level, seconds):
    walk.open("dom_settings.htm", level)
    fill(walk, "max_mb_duration", seconds)
    send_and_wait(walk, by_id(walk, "save_mailboxes"))
    walk.inspect(level)


def step_longest_message(walk, context):
    """The domain made from the pages has a longest message of 300 s on its
    Mailboxes card; the system administrator changes it and empties it, and
    the page keeps each; the domain's administrator is told he may not."""
    from selenium.webdriver.common.by import By
    walk.open("dom_settings.htm", LEVEL)
    walk.driver.find_element(By.CSS_SELECTOR, "#sub-tabs a[href='#mailboxes']")
    made = feature_walk.value_of(walk, "max_mb_duration")
    if made != "300":
        raise walk_failed("the new domain's longest message reads %r" % made)
    walk.shoot("longest_message")
    for seconds in ("120", ""):
        save_longest_message(walk, LEVEL, seconds)
        walk.open("dom_settings.htm", LEVEL)
        if feature_walk.value_of(walk, "max_mb_duration") != seconds:
            raise walk_failed("after saving %r the longest message reads %r" % (
                seconds, feature_walk.value_of(walk, "max_mb_duration")))
    save_longest_message(walk, LEVEL, "120")
    context.phone_pages.append(("dom_settings.htm#mailboxes", "domain_mailboxes"))
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", admin_walk.DOMAIN_ADMIN[0], admin_walk.DOMAIN_ADMIN[1], admin_walk.start_page(walk))
    try:
        save_longest_message(walk, "domain_admin", "3600")
        beside = element_text(walk, "refused_max_mb_duration")
        walk.shoot("domain_admin_longest_message_refused")
        walk.open("dom_settings.htm", "domain_admin")
        kept = feature_walk.value_of(walk, "max_mb_duration")
    finally:
        walk.sign_out("domain_admin")
        admin_walk.enter_domain(walk, context)
    if "system administrator" not in beside or kept != "120":
        raise walk_failed("the domain administrator's change is told as %r and reads %r" % (beside, kept))
    return "a new domain's longest message is 300 s; 120 and empty were kept; the domain administrator is told %r" % (
        beside)


if __name__ == "__main__":
    feature_walk.main("new_admin", [
        [
            ("the Ports card says what a port change does", step_ports_card),
            ("an update from http:// is refused on its page", step_update_refused),
            ("an oversized backup is told on the Backup tab", step_backup_too_large),
            ("the closed list fits a phone", step_closed_list_on_a_phone),
            ("the super administrator changes his own password", step_own_password),
        ],
        [
            ("a remote set-up to a refused address says it was not sent", step_remote_setup_not_sent),
            ("a live call is ended only after the question", step_end_call),
            ("the domain's longest message on its mailbox settings", step_longest_message),
            ("the system tabs fit a laptop's width", step_tabs_at_laptop_width),
        ],
    ])
