#!/usr/bin/env python3
"""Forms say "Saved." or "Sent." only for what was done, and what was done
is shown even where the page reloads itself: a phone password used before
is refused beside its field and the phone keeps registering with the
current one; a forwarding target that is neither a number nor a SIP
address is refused beside its field on the administrator's and on the
user's page; a rate table typed with semicolons is stored, and a line it
cannot read is named; the welcome mail of the account list is refused in
words for an account without an e-mail address; a new domain and a domain
renamed are told after the page's reload; a greeting uploaded on the
account page is told.
"""
import os

import admin_walk
import feature_walk
import walk_domain_tools
import walk_extension
import walk_mailbox_audio
import walk_user
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, value_of
from started_server import wait_until

LEVEL = "admin"
NEW_PASSWORD = "walk-201-Next8"
NEW_DOMAIN = "notice.walk.test"
RENAMED = ["told.walk.test", "told-too.walk.test"]


def notice(walk):
    return element_text(walk, "write_done") or element_text(walk, "write_refused")


def refusal_beside(walk, column):
    """The words the page shows right after the refused field."""
    return element_text(walk, "refused_" + column)


def step_password_used_before(walk, context):
    """201's phone password changed on its page, then set back to the one it
    had: refused beside the field with the reason, and only the new one
    registers."""
    address = walk_extension.extension_page(walk, LEVEL, "201")
    old = dict(context.phones)["201"]
    fill(walk, "ext_password", NEW_PASSWORD)
    walk_extension.save(walk, LEVEL, "save_names")
    if notice(walk) != "Saved.":
        raise walk_failed("a new phone password says %r" % notice(walk))
    fill(walk, "ext_password", old)
    walk_extension.save(walk, LEVEL, "save_names")
    walk.shoot("password_used_before")
    beside = refusal_beside(walk, "password")
    if "this password was used before" not in beside or element_text(walk, "write_done"):
        raise walk_failed("the old password typed again shows %r beside the field and %r" % (
            beside, element_text(walk, "write_done")))
    if walk_extension.registers(context, "201", old, 5310):
        raise walk_failed("201 registers with the refused old password")
    if not walk_extension.registers(context, "201", NEW_PASSWORD, 5312):
        raise walk_failed("201 does not register with its current password: %s" % context.sipp_output)
    context.phone_pages.append((address, "extension_201"))
    return "the old phone password was refused with %r; 201 registers only with the new one" % beside


def step_forward_targets_admin(walk, context):
    """On 201's page a forward that is no number or SIP address, and a cell
    phone list with a word in it, are refused beside their fields; a SIP
    address and numbers are saved and kept."""
    address = walk_extension.extension_page(walk, LEVEL, "201")
    fill(walk, "ext_cfb", "call me")
    fill(walk, "ext_cell_dis", "5550123 call-me")
    walk_extension.save(walk, LEVEL, "save_forwarding")
    walk.shoot("admin_forward_refused")
    told = (refusal_beside(walk, "cfb"), refusal_beside(walk, "cell_dis"))
    if "phone number" not in told[0] or "call-me" not in told[1] or element_text(walk, "write_done"):
        raise walk_failed("the refused forward and cell phone read %r, with %r" % (told, notice(walk)))
    walk.open(address, LEVEL)
    if value_of(walk, "ext_cfb") or value_of(walk, "ext_cell_dis"):
        raise walk_failed("refused values were stored: %r %r" % (value_of(walk, "ext_cfb"),
                                                                value_of(walk, "ext_cell_dis")))
    # The SIP address names an account of the domain, which 201 may call
    # whatever its dial plan.
    desk = "sip:200@" + feature_walk.DOMAIN
    fill(walk, "ext_cfb", desk)
    fill(walk, "ext_cell_dis", "+1 978 555 0123")
    walk_extension.save(walk, LEVEL, "save_forwarding")
    if notice(walk) != "Saved.":
        raise walk_failed("a SIP address and a number say %r" % notice(walk))
    walk.open(address, LEVEL)
    kept = (value_of(walk, "ext_cfb"), value_of(walk, "ext_cell_dis"))
    if kept[0] != desk or not kept[1]:
        raise walk_failed("the forward and cell phone read %r when opened again" % (kept,))
    return "201's page refused %r and kept %r" % (told, kept)


def step_semicolon_rates(walk, context):
    """A rate table typed with semicolons is stored; the line it cannot read
    is named beside the field instead of "Saved."."""
    page = walk_domain_tools.open_carrier_rates(walk, context, LEVEL)
    hint = walk.driver.find_element("css selector", "#rates .hint").text
    if "semicolons" not in hint:
        raise walk_failed("the rates hint names no separator: %r" % hint)
    fill(walk, "rate_text", "#Currency: EUR\nGermany;+49;0.05;60;0\nGermany mobile;+4917;0.19;60;0\n"
                            "Typo;+49 17;0,19\n")
    send_and_wait(walk, by_id(walk, "save_rates"))
    walk.inspect(LEVEL)
    walk.shoot("rates_with_semicolons")
    beside = refusal_beside(walk, "rates")
    if "line 4 was not stored" not in beside or "2 rates were" not in beside or element_text(walk, "write_done"):
        raise walk_failed("the semicolon table says %r beside the field and %r" % (beside, notice(walk)))
    walk.open(page, LEVEL)
    kept = value_of(walk, "rate_text")
    for line in ("#Currency: EUR", "Germany,+49,0.05,60,0", "Germany mobile,+4917,0.19,60,0"):
        if line not in kept:
            raise walk_failed("the stored table lacks %r: %r" % (line, kept))
    fill(walk, "rate_text", "#Currency: EUR\nGermany;+49;0.04;60;0\n")
    send_and_wait(walk, by_id(walk, "save_rates"))
    walk.inspect(LEVEL)
    if notice(walk) != "Saved.":
        raise walk_failed("a readable semicolon table says %r" % notice(walk))
    context.phone_pages.append((page, "rates"))
    return "semicolon rates stored; the unreadable line was told: %r" % beside


def step_welcome_without_address(walk, context):
    """The account list's welcome mail for a ticked account without an
    e-mail address is refused in words; nothing says "Sent."."""
    walk.open("dom_accounts.htm", LEVEL)
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", ["200", "201"])
    box = by_id(walk, "tick_201")
    if not box.is_selected():
        box.click()
    send_and_wait(walk, by_id(walk, "welcome_ticked"))
    walk.inspect(LEVEL)
    walk.shoot("welcome_without_address")
    told = element_text(walk, "write_refused")
    if "No welcome mail was sent to 201: no e-mail address is set" not in told or element_text(walk, "write_done"):
        raise walk_failed("the list's welcome mail without an address says %r / %r" % (
            told, element_text(walk, "write_done")))
    return "the list's welcome mail told %r" % told


def reloaded_notice(walk, control, result_id, wanted_attribute):
    """Clicks a control of a form that reloads the page once the server
    answered; the text of the result element on the reloaded page, which
    must be the page's word for the outcome."""
    walk.driver.execute_script("window.vantrel_walk_before_reload = true;")
    by_id(walk, control).click()

    def reloaded():
        try:
            return walk.driver.execute_script("return document.readyState === 'complete' && "
                                              "window.vantrel_walk_before_reload === undefined;")
        except Exception:  # between the two pages
            return False

    if not wait_until(reloaded, 20, 0.2):
        raise walk_failed("the page did not reload after %s" % control)
    walk.settle()
    walk.inspect(LEVEL)
    result = by_id(walk, result_id)
    wanted = result.get_attribute(wanted_attribute)
    if result.get_attribute("hidden") is not None or not wanted or result.text != wanted:
        raise walk_failed("after the reload %s reads %r (hidden %r), not %r" % (
            result_id, result.text, result.get_attribute("hidden"), wanted))
    return result.text


def step_domain_notices(walk, context):
    """A domain made on the domain page, and its names changed on its
    settings page: each page reloads itself and then tells what was done;
    a later visit tells nothing."""
    from selenium.webdriver.common.by import By
    walk.open("reg_domains.htm", LEVEL)
    fill(walk, "domain_name", NEW_DOMAIN)
    created = reloaded_notice(walk, "create_domain", "new_result", "data-ok")
    walk.shoot("domain_created_told")
    page_shows(walk, "reg_domains.htm", LEVEL, "domain_table", [NEW_DOMAIN])
    walk.open("reg_domains.htm", LEVEL)
    if by_id(walk, "new_result").get_attribute("hidden") is None:
        raise walk_failed("the creation notice stays on a later visit")
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_table tbody tr"):
        if row.find_elements(By.TAG_NAME, "td")[0].text == NEW_DOMAIN:
            row.find_element(By.LINK_TEXT, "Names").click()
            break
    else:
        raise walk_failed("no row of the domain list is %s" % NEW_DOMAIN)
    walk.inspect(LEVEL)
    if not wait_until(lambda: value_of(walk, "names_field") == NEW_DOMAIN, 20, 0.2):
        raise walk_failed("the names field holds %r" % value_of(walk, "names_field"))
    fill(walk, "names_field", " ".join(RENAMED))
    renamed = reloaded_notice(walk, "save_names", "names_result", "data-ok")
    walk.shoot("domain_renamed_told")
    if not wait_until(lambda: value_of(walk, "names_field") == " ".join(RENAMED), 20, 0.2):
        raise walk_failed("the names field holds %r after the change" % value_of(walk, "names_field"))
    admin_walk.enter_domain(walk, context)
    return "after the reloads the pages told %r and %r" % (created, renamed)


def step_greeting_told(walk, context):
    """A greeting uploaded on 201's account page: the page says it was
    stored, and lists it with a player."""
    from selenium.webdriver.common.by import By
    address = walk_extension.extension_page(walk, LEVEL, "201")
    greeting = walk_mailbox_audio.make_tone(context, "told_greeting.wav", 600, 2)
    walk_mailbox_audio.select(walk, "greeting_slot").select_by_value("3")
    by_id(walk, "greeting_file").send_keys(greeting)
    send_and_wait(walk, by_id(walk, "upload_greeting"))
    walk.inspect(LEVEL)
    walk.shoot("greeting_upload_told")
    told = element_text(walk, "upload_stored")
    if "stored" not in told or not walk.driver.find_elements(By.CSS_SELECTOR, "#greeting_3 audio"):
        raise walk_failed("the upload says %r and greeting 3 reads %r" % (told, element_text(walk, "greeting_3")))
    walk.open(address, LEVEL)
    if element_text(walk, "upload_stored"):
        raise walk_failed("the upload's notice stays on a later visit")
    return "the greeting upload told %r" % told


def step_user_forward_target(walk, context):
    """The user's "Forward all calls to" refuses abc! beside the field and
    keeps nothing; a SIP address is saved and kept."""
    walk_user.step_sign_in(walk, context)
    walk.open("usr_forward.htm", "user")
    fill(walk, "cfa", "abc!")
    send_and_wait(walk, by_id(walk, "save_forwarding"))
    walk.inspect("user")
    walk.shoot("user_forward_refused")
    beside = refusal_beside(walk, "cfa")
    if "phone number" not in beside or element_text(walk, "write_done") or value_of(walk, "cfa") != "abc!":
        raise walk_failed("abc! as the forward shows %r beside the field, %r, and the field %r" % (
            beside, notice(walk), value_of(walk, "cfa")))
    walk.open("usr_forward.htm", "user")
    if value_of(walk, "cfa"):
        raise walk_failed("the refused forward was stored: %r" % value_of(walk, "cfa"))
    # 200 forwards to 201 by its SIP address.
    reception = "201@" + feature_walk.DOMAIN
    fill(walk, "cfa", reception)
    send_and_wait(walk, by_id(walk, "save_forwarding"))
    walk.inspect("user")
    if notice(walk) != "Saved.":
        raise walk_failed("a SIP address as the forward says %r" % notice(walk))
    walk.open("usr_forward.htm", "user")
    if value_of(walk, "cfa") != reception:
        raise walk_failed("the forward reads %r when opened again" % value_of(walk, "cfa"))
    return "the user's page refused abc! with %r and kept a SIP address" % beside


if __name__ == "__main__":
    feature_walk.main("form_outcomes", [
        ("a password used before", step_password_used_before),
        ("forward targets on the account page", step_forward_targets_admin),
        ("rates with semicolons", step_semicolon_rates),
        ("welcome mail without an address", step_welcome_without_address),
        ("domain notices after the reload", step_domain_notices),
        ("greeting upload told", step_greeting_told),
        ("forward target on the user's page", step_user_forward_target),
    ])
