#!/usr/bin/env python3
"""The logs from the pages: the switches that log SIP messages saved on the
system's settings page (a watch list entry the log could never match
refused beside its field); the domain's administrator sets the domain's
log levels on its Log tab (a length out of range refused, nothing stored);
a phone of the domain registers and its REGISTER shows on that domain's
Log tab, while the Log tab of another domain, which keeps lines too, does
not show it; a call's INVITE shows there too once the calls' SIP log is
on, and the call's media port is cleared from the system's calls page,
which ends the call.
"""

import admin_walk
import feature_walk
from admin_walk import DOMAIN_ADMIN, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, choose, chosen, value_of

OTHER_DOMAIN = "other.test"
PHONE_PORT = 5130


def saved_notice(walk):
    return element_text(walk, "write_done")


def step_sip_switches(walk, context):
    """The settings page's logging group turns on the SIP log of
    registrations; a watch entry written as the log never writes a peer is
    refused beside its field."""
    level = "admin"
    context.phone_pages.append(("reg_settings.htm", "settings"))
    walk.open("reg_settings.htm", level)
    for switch in ("log_sip_register", "log_sip_subnot", "log_sip_dialog", "log_sip_other", "log_sip_routing"):
        if chosen(walk, switch) != "false":
            raise walk_failed("a fresh server's %s reads %r" % (switch, chosen(walk, switch)))
    choose(walk, "log_sip_register", "true")
    fill(walk, "log_sip_watchlist", "2001:db8::7")
    send_and_wait(walk, by_id(walk, "save_logging"))
    walk.inspect(level)
    walk.shoot("settings_watch_list_refused")
    beside = element_text(walk, "refused_log_sip_watchlist")
    if "2001:db8::7" not in beside:
        raise walk_failed("the unbracketed IPv6 watch entry is told as %r beside its field" % beside)
    walk.open("reg_settings.htm", level)
    if value_of(walk, "log_sip_watchlist"):
        raise walk_failed("the refused watch list was stored: %r" % value_of(walk, "log_sip_watchlist"))
    # The rest of the form was saved with it.
    if chosen(walk, "log_sip_register") != "true":
        raise walk_failed("the registration SIP log reads %r after the save" % chosen(walk, "log_sip_register"))
    fill(walk, "log_sip_watchlist", "192.0.2.7 [2001:db8::7]:5060")
    send_and_wait(walk, by_id(walk, "save_logging"))
    walk.inspect(level)
    if saved_notice(walk) != "Saved.":
        raise walk_failed("saving the watch list says %r" % saved_notice(walk))
    walk.open("reg_settings.htm", level)
    if value_of(walk, "log_sip_watchlist") != "192.0.2.7 [2001:db8::7]:5060" or \
            chosen(walk, "log_sip_register") != "true":
        raise walk_failed("the logging group reads %r / %r when opened again" % (
            value_of(walk, "log_sip_watchlist"), chosen(walk, "log_sip_register")))
    walk.shoot("settings_sip_log_on")
    return "the registration SIP log switch and the watch list were saved; an unbracketed IPv6 entry was refused"


def enter(walk, domain):
    from selenium.webdriver.common.by import By
    walk.open("reg_domains.htm", "admin")
    walk.driver.find_element(By.LINK_TEXT, domain).click()
    walk.inspect("admin")


def set_levels(walk, level, length, levels):
    walk.open("dom_log.htm", level)
    fill(walk, "log_length", length)
    for name, value in levels.items():
        choose(walk, "level_" + name, value)
    send_and_wait(walk, by_id(walk, "save_levels"))
    walk.inspect(level)


def step_domain_levels(walk, context):
    """The domain's administrator raises the domain's log on its Log tab;
    the super administrator gives another domain a log of its own."""
    level = "domain_admin"
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in(level, DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], admin_walk.start_page(walk))
    try:
        walk.open("dom_log.htm", level)
        if "holds no lines" not in element_text(walk, "log_empty") + walk.driver.page_source:
            raise walk_failed("a fresh domain's log does not say it is empty")
        # Out of range: refused beside the field, and nothing stored.
        set_levels(walk, level, "900", {"register": "9"})
        walk.shoot("domain_log_length_refused")
        beside = element_text(walk, "refused_length")
        if "0 to 500" not in beside:
            raise walk_failed("the length 900 is told as %r beside its field" % beside)
        walk.open("dom_log.htm", level)
        if value_of(walk, "log_length") or chosen(walk, "level_register") != "0":
            raise walk_failed("the refused levels were stored: %r / %r" % (
                value_of(walk, "log_length"), chosen(walk, "level_register")))
        set_levels(walk, level, "200", {"register": "9", "sip": "7"})
        if saved_notice(walk) != "Saved.":
            raise walk_failed("saving the domain's log levels says %r" % saved_notice(walk))
        walk.open("dom_log.htm", level)
        kept = (value_of(walk, "log_length"), chosen(walk, "level_register"), chosen(walk, "level_sip"),
                chosen(walk, "level_media"))
        if kept != ("200", "9", "7", "0"):
            raise walk_failed("the domain's Log tab reads %r when opened again" % (kept,))
        walk.shoot("domain_log_levels_kept")
    finally:
        walk.sign_out(level)
    admin_walk.signed_in_as_admin(walk, context)
    walk.open("reg_domains.htm", "admin")
    fill(walk, "domain_name", OTHER_DOMAIN)
    admin_walk.click(walk, "create_domain")
    page_shows(walk, "reg_domains.htm", "admin", "domain_table", [OTHER_DOMAIN])
    enter(walk, OTHER_DOMAIN)
    set_levels(walk, "admin", "200", {"register": "9", "sip": "9", "general": "9"})
    if saved_notice(walk) != "Saved.":
        raise walk_failed("saving %s's log levels says %r" % (OTHER_DOMAIN, saved_notice(walk)))
    return "%s's administrator kept 200 lines at register 9 and sip 7 (900 refused); %s keeps 200 lines too" % (
        context.domain, OTHER_DOMAIN)


def step_registration_shown(walk, context):
    """A phone of the domain registers: its REGISTER and the answers show on
    the domain's Log tab, credentials hidden, and not on the other domain's."""
    extension, password = context.phones[0]
    feature_walk.register_with_sipp(context, extension, password, PHONE_PORT, 60)
    enter(walk, context.domain)
    context.phone_pages.append(("dom_log.htm", "domain_log"))
    shown = page_shows(walk, "dom_log.htm", "admin", "log_lines",
                       ["REGISTER sip:", "<sip:%s@%s>" % (extension, context.domain), "SIP/2.0 200"])
    walk.shoot("domain_log_registration")
    if password in shown or "response=" in shown:
        raise walk_failed("the domain's log shows the phone's credentials")
    enter(walk, OTHER_DOMAIN)
    walk.open("dom_log.htm", "admin")
    walk.shoot("other_domain_log")
    other = element_text(walk, "log_lines")
    if "REGISTER" in other or context.domain in other:
        raise walk_failed("%s's Log tab shows %s's registration: %r" % (OTHER_DOMAIN, context.domain, other[:400]))
    return "%s's REGISTER, its challenge and its 200 show on %s's Log tab; %s's Log tab shows none of them" % (
        extension, context.domain, OTHER_DOMAIN)


def step_call_port(walk, context):
    """With the calls' SIP log on, a call between the domain's phones shows
    its INVITE on the domain's Log tab; its media port, listed on the
    system's calls page, is cleared there and the call ends."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    walk.open("reg_settings.htm", "admin")
    choose(walk, "log_sip_dialog", "true")
    send_and_wait(walk, by_id(walk, "save_logging"))
    walk.inspect("admin")
    for number in (0, 1):
        admin_walk.start_phone(context, number)
    caller, callee = (extension for extension, _ in context.phones[:2])
    admin_walk.phone_command(0, "dial", callee)
    page_shows(walk, "reg_calls.htm", "admin", "call_table", [caller, callee])
    admin_walk.phone_command(1, "accept")
    page_shows(walk, "reg_calls.htm", "admin", "call_table", [caller, callee, "connected"])
    ports = page_shows(walk, "reg_calls.htm", "admin", "port_table", ["Active"])
    context.phone_pages.append(("reg_calls.htm", "calls"))
    walk.shoot("calls_with_media_ports")
    enter(walk, context.domain)
    page_shows(walk, "dom_log.htm", "admin", "log_lines", ["INVITE sip:%s@" % callee])
    walk.shoot("domain_log_call")
    enter(walk, OTHER_DOMAIN)
    walk.open("dom_log.htm", "admin")
    if "INVITE" in element_text(walk, "log_lines"):
        raise walk_failed("%s's Log tab shows %s's call" % (OTHER_DOMAIN, context.domain))
    walk.open("reg_calls.htm", "admin")
    controls = walk.driver.find_elements(By.CSS_SELECTOR, "#port_table form.post_control button")
    if not controls:
        raise walk_failed("the media ports list has no clear control: %r" % ports)
    control = controls[0]
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    walk.driver.switch_to.alert.accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.inspect("admin")
    walk.shoot("media_port_cleared")
    if saved_notice(walk) != "Cleared.":
        raise walk_failed("clearing a media port says %r" % saved_notice(walk))
    page_lacks(walk, "reg_calls.htm", "admin", "call_table", callee)
    return ("%s's call to %s showed its INVITE on %s's Log tab only; clearing its media port on the calls page "
            "ended the call" % (caller, callee, context.domain))


if __name__ == "__main__":
    feature_walk.main("domain_log", [
        ("switches for SIP messages are saved on the settings page", step_sip_switches),
        ("levels of the domain's log are set on its Log tab", step_domain_levels),
        ("registration shows on its own domain's Log tab only", step_registration_shown),
        ("call shows on its domain's log and its media port is cleared", step_call_port),
    ])
