#!/usr/bin/env python3
"""An extension's own caller number, given on its page: the trunk page's
warning names where it is set; the super administrator sets it on the
extension's Numbers card and it is shown again when the page is opened
anew; a call from the extension through a trunk to a stand-in carrier
(sipp answering) then carries it in its From header and in the identity
header the trunk's page asks for, and names the product vantrel, as the
pages do. The domain's administrator, whom this
system does not let give caller numbers (they are the system
administrators' here), is told so beside the field.

Usage: walk_caller_number.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import re

import admin_walk
import feature_walk
from feature_walk import by_id, value_of
import started_server
import walk_trunk_dialplan
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
CARRIER = "127.0.0.2:5074"
TRUNK = "Office line"
CALLED = "5550177"
OWN_NUMBER = "+15550142"


def carrier_log(context):
    path = os.path.join(context.folder, "caller_carrier.txt")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def open_account(walk, number, level=LEVEL):
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", level, "account_table", [number])
    walk.driver.find_element(By.LINK_TEXT, number).click()
    walk.inspect(level)


def save_caller_number(walk, number, level=LEVEL):
    fill(walk, "ext_ani", number)
    send_and_wait(walk, by_id(walk, "save_numbers"))
    walk.inspect(level)


def step_trunk_warning(walk, context):
    """A trunk without a caller number of its own: its page's warning
    names the card an account's own number is set on."""
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/domain_trunks" % context.domain,
                            {"name": TRUNK, "type": "gateway", "outbound_proxy": CARRIER})
    walk_trunk_dialplan.open_trunk(walk, TRUNK)
    warning = element_text(walk, "t_no_caller_number")
    if '"Caller number on trunks"' not in warning or "Numbers card" not in warning:
        raise walk_failed("the trunk's warning reads %r" % warning)
    # The trunk sends who calls as its identity too, by the page's template.
    fill(walk, "t_hpai", "<sip:{from-ani}@{domain}>")
    send_and_wait(walk, by_id(walk, "save_trunk_numbers"))
    walk.inspect(LEVEL)
    if value_of(walk, "t_hpai") != "<sip:{from-ani}@{domain}>":
        raise walk_failed("the trunk's identity template reads %r" % value_of(walk, "t_hpai"))
    walk.shoot("trunk_warning")
    return "the trunk's warning says: " + warning


def step_number_set(walk, context):
    """The number typed on the extension's Numbers card is kept."""
    from selenium.webdriver.common.by import By
    caller = context.phones[0][0]
    open_account(walk, caller)
    label = walk.driver.find_element(By.CSS_SELECTOR, "#ext_numbers label[for='ext_ani']").text
    if not label.startswith("Caller number on trunks"):
        raise walk_failed("the caller number's field is labelled %r" % label)
    save_caller_number(walk, OWN_NUMBER)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("saving the caller number says %r / %r" % (
            element_text(walk, "write_done"), element_text(walk, "write_refused")))
    walk.open("dom_account.htm", LEVEL)
    if value_of(walk, "ext_ani") != OWN_NUMBER:
        raise walk_failed("the caller number reads %r when the page is opened again" % value_of(walk, "ext_ani"))
    walk.shoot("caller_number_saved")
    context.phone_pages.append(("dom_account.htm", "extension_numbers"))
    return "extension %s's caller number %s is kept on its Numbers card (%r)" % (caller, OWN_NUMBER, label)


def step_trunk_call(walk, context):
    """A call from the extension through the trunk carries its number in
    From and in the identity header."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    walk_trunk_dialplan.make_plan(walk, "Outside")
    walk_trunk_dialplan.add_entry(walk, "10", TRUNK, "9*", "*")
    caller = context.phones[0][0]
    open_account(walk, caller)
    Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']")).select_by_visible_text("Outside")
    send_and_wait(walk, by_id(walk, "save_routing"))
    walk.inspect(LEVEL)
    walk_trunk_dialplan.call_answering_carrier(context, "caller_carrier", CARRIER, "caller_carrier.txt", "9" + CALLED)
    if not started_server.wait_until(lambda: re.search(r"^INVITE sip:%s@" % CALLED, carrier_log(context), re.M),
                                     30, 0.2):
        raise walk_failed("the carrier got no INVITE: %r" % carrier_log(context)[-1500:])
    admin_walk.phone_command(0, "hangup")
    invite = carrier_log(context).split("INVITE sip:" + CALLED, 1)[1].split("\n\n", 1)[0]
    sent_from = re.search(r"^From: (.*)$", invite, re.M | re.I)
    identity = re.search(r"^P-Asserted-Identity: (.*)$", invite, re.M | re.I)
    # The number as the trunk writes numbers (its default: 00 before the
    # country code).
    sent_number = r"sip:(\+|00)%s@" % OWN_NUMBER[1:]
    if not sent_from or not re.search(sent_number, sent_from.group(1)):
        raise walk_failed("the carrier's INVITE is from %r: %s" % (sent_from.group(1) if sent_from else "", invite))
    if not identity or not re.search(sent_number, identity.group(1)):
        raise walk_failed("the carrier's INVITE asserts %r" % (identity.group(1) if identity else invite))
    # The product names itself vantrel unless its setting names another.
    agent = re.search(r"^User-Agent: (.*)$", invite, re.M | re.I)
    if not agent or not agent.group(1).startswith("vantrel/"):
        raise walk_failed("the carrier's INVITE says User-Agent %r" % (agent.group(1) if agent else None))
    from selenium.webdriver.common.by import By
    brand = walk.driver.find_element(By.CSS_SELECTOR, "a.brand").text
    foot = walk.driver.find_element(By.CSS_SELECTOR, "footer.page_foot").text
    if brand != "vantrel" or not foot.startswith("vantrel"):
        raise walk_failed("the page names the product %r / %r" % (brand, foot))
    return "the carrier's INVITE: From %s, P-Asserted-Identity %s, User-Agent %s" % (
        sent_from.group(1).strip(), identity.group(1).strip(), agent.group(1).strip())


def step_domain_admin_refused(walk, context):
    """The domain's administrator may not give caller numbers here: the
    page says so beside the field, and the number stays."""
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", admin_walk.DOMAIN_ADMIN[0], admin_walk.DOMAIN_ADMIN[1], admin_walk.start_page(walk))
    try:
        caller = context.phones[0][0]
        open_account(walk, caller, "domain_admin")
        save_caller_number(walk, "+15550999", "domain_admin")
        beside = element_text(walk, "refused_ani")
        if "system administrator" not in beside:
            raise walk_failed("the domain administrator's caller number is told as %r" % beside)
        walk.shoot("domain_admin_caller_number_refused")
        walk.open("dom_account.htm", "domain_admin")
        if value_of(walk, "ext_ani") != OWN_NUMBER:
            raise walk_failed("after the refusal the caller number reads %r" % value_of(walk, "ext_ani"))
    finally:
        walk.sign_out("domain_admin")
        admin_walk.enter_domain(walk, context)
    return "the domain administrator is told %r; the number stays %s" % (beside, OWN_NUMBER)


if __name__ == "__main__":
    feature_walk.main("caller_number", [
        ("the trunk's warning names where a caller number is set", step_trunk_warning),
        ("the extension's caller number set on its page", step_number_set),
        ("a trunk call carries the extension's number", step_trunk_call),
        ("the domain administrator is told he may not give it", step_domain_admin_refused),
    ], settings="<ani_dom_admin>false</ani_dom_admin>")
