#!/usr/bin/env python3
"""The administrators' switches: a WebRTC trunk's page shows the public call
page's address, which a browser without a session opens and connects with;
the domain's call records go by e-mail to the recipients saved on the
domain's settings page (refused in words while there are none); the phones
are sent to the redirect services again from the provisioning card; the
in-place text editing is switched on and off; the status page writes a
memory report into the dump folder and says where.
"""
import glob
import os
import re
import urllib.parse

import admin_walk
import feature_walk
from admin_walk import element_text, fill, send_and_wait, walk_failed
from feature_walk import by_id, choose, chosen, value_of
from started_server import wait_until
from walk_mail_card import SMTP_PORT, start_smtp_sink, stored_mails

LEVEL = "admin"
CDR_RECIPIENT = "records@walk.test"
# A phone of the maker whose redirect service takes a whole list.
BOUND_MAC = "00B7E2A1B2C3"


def notice(walk):
    return element_text(walk, "write_done") or element_text(walk, "write_refused")


def step_call_page_address(walk, context):
    """A WebRTC trunk shows the call page's address; a browser without a
    session opens it and the page's phone connects."""
    walk.open("dom_trunks.htm", LEVEL)
    fill(walk, "trunk_name", "webcalls")
    choose(walk, "trunk_type", "wrtc")
    send_and_wait(walk, by_id(walk, "create_trunk"))
    walk.inspect(LEVEL)
    trunk = walk.driver.find_element("name", "trunk").get_attribute("value")
    if walk.page_name() != "dom_trunk.htm" or not trunk:
        raise walk_failed("the new WebRTC trunk brought %s with trunk %r" % (walk.page_name(), trunk))
    walk.shoot("wrtc_trunk_address")
    address = by_id(walk, "call_page_address").get_attribute("href")
    if element_text(walk, "call_page_address") != address:
        raise walk_failed("the trunk page shows %r for the address %r" % (
            element_text(walk, "call_page_address"), address))
    parsed = urllib.parse.urlparse(address)
    query = dict(urllib.parse.parse_qsl(parsed.query))
    if parsed.path != "/makecall.htm" or query.get("trunk") != trunk or not query.get("domain", "").isdigit() \
            or not re.fullmatch(r"[0-9a-f]{8}", query.get("line", "")):
        raise walk_failed("the call page address reads %r" % address)

    # The address only belongs to a WebRTC trunk.
    walk.open("dom_trunks.htm", LEVEL)
    fill(walk, "trunk_name", "carrier")
    choose(walk, "trunk_type", "gateway")
    send_and_wait(walk, by_id(walk, "create_trunk"))
    walk.inspect(LEVEL)
    if walk.driver.find_elements("id", "call_page_address"):
        raise walk_failed("a gateway trunk's page shows a call page address")

    visitor = admin_walk.browser_walk("visitor", context.base, context.arguments.out,
                                      "MAP %s 127.0.0.1" % feature_walk.DOMAIN)
    try:
        visitor.driver.get(address)
        visitor.settle()
        box = by_id(visitor, "phone")
        if box.get_attribute("hidden") is not None:
            raise walk_failed("the call page hides its phone for %r" % address)
        state = by_id(visitor, "phone_state")
        if not wait_until(lambda: state.get_attribute("data-now") == "idle", 20, 0.2):
            raise walk_failed("the call page's phone reads %r" % state.get_attribute("data-now"))
        visitor.shoot("call_page_from_trunk")
        visitor.collect("visitor makecall.htm")
        if visitor.faults:
            raise walk_failed("the call page: %s" % "; ".join(visitor.faults))
    finally:
        visitor.close()
    return "trunk %s's call page %s opened without a session and its phone connected" % (trunk, address)


def step_send_records(walk, context):
    """Without recipients the button is refused in words; with one saved on
    the settings page the list reaches the mail sink."""
    store = start_smtp_sink(context)
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "email_smtp", "127.0.0.1:%d" % SMTP_PORT)
    fill(walk, "email_from", "PBX <pbx@walk.test>")
    choose(walk, "smtp_starttls", "false")
    send_and_wait(walk, by_id(walk, "save_mail"))
    walk.inspect(LEVEL)
    admin_walk.enter_domain(walk, context)

    walk.open("dom_cdrs.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "send_cdr_now"))
    walk.inspect(LEVEL)
    walk.shoot("records_without_recipients")
    told = element_text(walk, "write_refused")
    if "recipients" not in told or element_text(walk, "write_done"):
        raise walk_failed("sending without recipients says %r / %r" % (told, element_text(walk, "write_done")))

    walk.open("dom_settings.htm", LEVEL)
    if value_of(walk, "email_cdr") or chosen(walk, "cdr_as_att") != "":
        raise walk_failed("a fresh domain's records go to %r as %r" % (value_of(walk, "email_cdr"),
                                                                       chosen(walk, "cdr_as_att")))
    fill(walk, "email_cdr", "Records <%s>" % CDR_RECIPIENT)
    choose(walk, "cdr_as_att", "txt")
    send_and_wait(walk, by_id(walk, "save_settings"))
    walk.inspect(LEVEL)
    if notice(walk) != "Saved.":
        raise walk_failed("saving the recipients says %r" % notice(walk))
    walk.open("dom_settings.htm", LEVEL)
    kept = (value_of(walk, "email_cdr"), chosen(walk, "cdr_as_att"))
    if kept != ("Records <%s>" % CDR_RECIPIENT, "txt"):
        raise walk_failed("the settings page reads %r when opened again" % (kept,))
    walk.shoot("records_recipients_saved")

    walk.open("dom_cdrs.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "send_cdr_now"))
    walk.inspect(LEVEL)
    if notice(walk) != "Sent.":
        raise walk_failed("sending the records says %r" % notice(walk))

    def mailed():
        return [mail for mail in stored_mails(store) if CDR_RECIPIENT in str(mail["To"])]

    if not wait_until(lambda: mailed(), 30, 0.2):
        raise walk_failed("no call record mail reached the sink; it holds %r" % (
            [str(mail["To"]) for mail in stored_mails(store)],))
    mail = mailed()[0]
    if not mail.is_multipart():
        raise walk_failed("the records chosen as a text attachment came as one part: %r" % mail.get_content_type())
    return "refused without recipients; saved %s as a text attachment and the sink got %r" % (
        CDR_RECIPIENT, str(mail["Subject"]))


def step_sync_macs(walk, context):
    """The provisioning card sends every bound phone to its maker's redirect
    service again, as one list: the request is logged even though the
    service, on this machine's own address, does not answer."""
    with open(os.path.join(context.server.directory, "redirect_services.xml"), "w", encoding="utf-8") as f:
        f.write('<redirect-services><service maker="1"><host>127.0.0.1</host></service></redirect-services>')
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "provuser", "walk")
    fill(walk, "provpass", "walk-redirect-Pw")
    send_and_wait(walk, by_id(walk, "save_provisioning"))
    walk.inspect(LEVEL)
    fields = {"type": "extensions", "account_ext": "210", "password": "walk-210-Pw", "mac": BOUND_MAC}
    if not isinstance(admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % context.domain, fields),
                      dict):
        raise walk_failed("the extension bound to %s was not made" % BOUND_MAC)

    def listed():
        return [line for line in context.server.log_text().splitlines()
                if "redirect.registerPhoneList" in line or (BOUND_MAC in line and "Prov request" in line)]

    if any("redirect.registerPhoneList" in line for line in listed()):
        raise walk_failed("the phone list went out before the button was pressed")
    walk.open("reg_settings.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "sync_macs"))
    walk.inspect(LEVEL)
    walk.shoot("sync_macs_sent")
    if notice(walk) != "The phones' addresses were sent to the redirect services.":
        raise walk_failed("sending the phones again says %r" % notice(walk))
    log_text = [""]

    def list_logged():
        log_text[0] = context.server.log_text()
        return "redirect.registerPhoneList" in log_text[0] and \
            BOUND_MAC in log_text[0][log_text[0].index("redirect.registerPhoneList"):]

    if not wait_until(list_logged, 20, 0.2):
        raise walk_failed("no phone list was logged; the log says %r" % listed())
    return "the provisioning card said %r and the log shows the list holding %s" % (notice(walk), BOUND_MAC)


def edit_markup(walk):
    return walk.driver.find_elements("css selector", "span.translate[trans-id]")


def step_edit_texts(walk, context):
    """Switched on, the page's texts carry the markup that names their
    dictionary entries; switched off, it goes."""
    walk.open("reg_settings.htm", LEVEL)
    if chosen(walk, "editmode") != "false" or edit_markup(walk):
        raise walk_failed("a fresh session edits texts in place")
    choose(walk, "editmode", "true")
    send_and_wait(walk, by_id(walk, "save_editmode"))
    walk.settle()
    walk.driver.get(walk.base + "/reg_settings.htm")
    walk.settle()
    walk.shoot("texts_editable")
    heading = walk.driver.find_elements("css selector", "h1 span.translate[trans-id='heading']")
    if not heading or heading[0].text != "System settings":
        raise walk_failed("edit mode shows no editing markup around the heading")
    if chosen(walk, "editmode") != "true":
        raise walk_failed("the switch reads %r while texts are editable" % chosen(walk, "editmode"))
    choose(walk, "editmode", "false")
    # The button's label is marked up now: the button itself is pressed,
    # not whatever lies at its middle.
    button = by_id(walk, "save_editmode")
    walk.driver.execute_script("arguments[0].click();", button)
    if not wait_until(lambda: not edit_markup(walk), 20, 0.2):
        raise walk_failed("switching off left the editing markup")
    walk.open("reg_settings.htm", LEVEL)
    if edit_markup(walk) or chosen(walk, "editmode") != "false":
        raise walk_failed("the page still edits texts after switching off")
    return "the heading carried its entry's markup while on and none after switching off"


def step_quick_dump(walk, context):
    """The status page writes a memory report and says where it went."""
    dump = os.path.join(context.server.directory, "dump")
    before = set(glob.glob(os.path.join(dump, "quickinfo_*.txt")))
    walk.open("reg_index.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "quick_dump"))
    walk.inspect(LEVEL)
    walk.shoot("memory_report_written")
    said = notice(walk)
    if "dump" not in said or "log" in said:
        raise walk_failed("writing the memory report says %r" % said)
    made = set(glob.glob(os.path.join(dump, "quickinfo_*.txt"))) - before
    if len(made) != 1:
        raise walk_failed("the dump folder gained %r" % sorted(made))
    with open(made.pop(), errors="replace") as f:
        if not f.read().strip():
            raise walk_failed("the memory report is empty")
    return "the status page said %r and the dump folder holds a new report" % said


if __name__ == "__main__":
    feature_walk.main("admin_switches", [
        ("WebRTC trunk shows its call page address", step_call_page_address),
        ("call records are sent by e-mail now", step_send_records),
        ("phones are sent to the redirect services again", step_sync_macs),
        ("texts are edited in place while switched on", step_edit_texts),
        ("memory report is written to the dump folder", step_quick_dump),
    ], settings="<email_global>true</email_global>")
