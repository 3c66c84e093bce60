#!/usr/bin/env python3
"""Trunks and dial plans set up from the pages: a registering trunk to a
sipp carrier on 127.0.0.2 made on the Trunks page registers and its page
shows it; its settings edited on its page and kept; its settings as text
exported and imported; a dial plan with an entry "9*" to the trunk whose
replacement drops the 9, given to extension 200 on its account page, so
that a call from 200 to 9<number> reaches the carrier with the number as
the entry rewrites it (the INVITE's Request-URI in sipp's message log); the
page's test of a number; entries added, edited, reordered, exported,
imported and deleted; then the plan and the trunk deleted from their pages,
each seen after the page is opened again. A second trunk and plan stay for
the phone-sized window.

Usage: walk_trunk_dialplan.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import base64
import os
import re
import subprocess

import admin_walk
import feature_walk
from feature_walk import by_id, chosen, value_of
import started_server
from admin_walk import element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
HERE = os.path.dirname(os.path.abspath(__file__))
CARRIER = "127.0.0.2:5070"
TRUNK = "carrier"
SPARE_TRUNK = "backup"
PLAN = "Outside"
SPARE_PLAN = "Local"
TRUNK_PASSWORD = "walk-trunk-Pw7"
NUMBER = "5551234"


def by_name(walk, name):
    from selenium.webdriver.common.by import By
    return walk.driver.find_element(By.NAME, name)


def choose(walk, element, value=None, text=None):
    from selenium.webdriver.support.ui import Select
    if value is not None:
        Select(element).select_by_value(value)
    else:
        Select(element).select_by_visible_text(text)


def confirmed(walk, control):
    """Clicks a control that asks first, agrees, and waits for the answer."""
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present()).accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.settle()
    walk.inspect(LEVEL)


def query_of(walk, key):
    return walk.driver.execute_script("return new URLSearchParams(location.search).get(arguments[0]) || '';", key)


def carrier_log(context):
    path = os.path.join(context.folder, "carrier_messages.txt")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def start_carrier(context):
    address, port = CARRIER.split(":")
    context.peers["carrier"] = subprocess.Popen(
        ["sipp", "-sf", os.path.join(HERE, "trunk_carrier.xml"), "-i", address, "-p", port, "-nostdin",
         # A REGISTER refreshing a finished registration (its Call-ID again)
         # is a new one to answer, not a retransmission to swallow.
         "-deadcall_wait", "1",
         "-trace_msg", "-message_file", os.path.join(context.folder, "carrier_messages.txt")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)


def call_answering_carrier(context, name, address_port, log_file, dialed):
    """A carrier that answers every call (sipp's own answering scenario) on
    the address, its messages in log_file of the walk's folder; the first
    phone then dials the number."""
    address, port = address_port.split(":")
    context.peers[name] = subprocess.Popen(
        ["sipp", "-sn", "uas", "-i", address, "-p", port, "-nostdin", "-trace_msg",
         "-message_file", os.path.join(context.folder, log_file)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)
    if "phone" + context.phones[0][0] not in context.peers:
        admin_walk.start_phone(context, 0)
    admin_walk.phone_command(0, "dial", dialed)


def make_trunk(walk, name, kind, registrar, account="", password=""):
    walk.open("dom_trunks.htm", LEVEL)
    fill(walk, "trunk_name", name)
    choose(walk, by_id(walk, "trunk_type"), value=kind)
    fill(walk, "reg_registrar", registrar)
    fill(walk, "reg_account", account)
    fill(walk, "reg_user", account)
    fill(walk, "reg_pass", password)
    send_and_wait(walk, by_id(walk, "create_trunk"))
    walk.inspect(LEVEL)
    trunk = by_name(walk, "trunk").get_attribute("value")
    if walk.page_name() != "dom_trunk.htm" or not trunk or value_of(walk, "t_name") != name:
        raise walk_failed("the new trunk %s brought %s with trunk %r named %r" % (
            name, walk.page_name(), trunk, value_of(walk, "t_name")))
    return trunk


def open_trunk(walk, name):
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_trunks.htm", LEVEL, "trunk_table", [name])
    walk.driver.find_element(By.PARTIAL_LINK_TEXT, name + " (").click()
    walk.inspect(LEVEL)


def step_trunk_made(walk, context):
    start_carrier(context)
    context.trunk = make_trunk(walk, TRUNK, "register", CARRIER, "walk", TRUNK_PASSWORD)
    if TRUNK_PASSWORD in walk.driver.page_source:
        raise walk_failed("the trunk's page shows its password")
    if not started_server.wait_until(lambda: "REGISTER sip:" in carrier_log(context), 30, 0.2):
        raise walk_failed("the carrier saw no REGISTER from the trunk")
    status = page_shows(walk, "dom_trunk.htm?trunk=" + context.trunk, LEVEL, "trunk_status", ["200 OK"])
    walk.shoot("%s_trunk_registered" % LEVEL)
    # A name the trunk form refuses: the page says so and stores nothing.
    walk.open("dom_trunks.htm", LEVEL)
    fill(walk, "trunk_name", "sip@carrier")
    send_and_wait(walk, by_id(walk, "create_trunk"))
    walk.inspect(LEVEL)
    refusal = element_text(walk, "write_refused")
    if "not saved" not in refusal or "not saved" not in element_text(walk, "refused_name"):
        raise walk_failed("a refused trunk name brought %r, and %r beside its field" % (
            refusal, element_text(walk, "refused_name")))
    # The page after it is the new trunk's form again, not the trunk
    # registered above with the refused name typed into it.
    if element_text(walk, "trunk_title") or value_of(walk, "trunk_name") != "sip@carrier":
        raise walk_failed("after the refused new trunk the page shows trunk %r with name %r" % (
            element_text(walk, "trunk_title"), value_of(walk, "trunk_name")))
    context.spare_trunk = make_trunk(walk, SPARE_TRUNK, "gateway", "127.0.0.3:5060")
    listed = page_shows(walk, "dom_trunks.htm", LEVEL, "trunk_table", [TRUNK, SPARE_TRUNK, "200 OK"])
    if "sip@carrier" in listed:
        raise walk_failed("the refused trunk is listed: %r" % listed)
    context.phone_pages.append(("dom_trunks.htm", "trunks"))
    context.phone_pages.append(("dom_trunk.htm?trunk=" + context.spare_trunk, "trunk"))
    return "trunk %s registered at the carrier, its page shows %r; %r; gateway %s made beside it" % (
        TRUNK, status, refusal, SPARE_TRUNK)


# The settings the walk gives the trunk on its page, by the section's save
# button: field id to value, for typed fields and for choices.
EDITS = {
    "save_trunk_general": ({"t_display": "Walk carrier", "t_request_timeout": "30"},
                           {"t_failover": "only_5xx"}),
    "save_trunk_numbers": ({"t_remote_party": "+15550100", "t_hpai": "<sip:{trunk-ani}@{domain}>", "t_prefix": "0"},
                           {"t_trusted": "true", "t_from_source": "pai"}),
    "save_trunk_media": ({"t_codecs": "0 8"}, {"t_dtmf_mode": "false"}),
}
EDITED_TEXTS = {field: value for texts, _ in EDITS.values() for field, value in texts.items()}
EDITED_CHOICES = {field: value for _, choices in EDITS.values() for field, value in choices.items()}


def stored_password_length(context, trunk):
    """The length of the trunk's stored password: its row file holds it
    encrypted, a 16-byte IV before a stream cipher's bytes, one for each
    byte of the password."""
    for folder, _, files in os.walk(context.server.directory):
        if os.path.basename(folder) == "trunks" and trunk + ".xml" in files:
            with open(os.path.join(folder, trunk + ".xml"), encoding="utf-8") as f:
                found = re.search(r"<reg_pass[^>]*>([^<]*)</reg_pass>", f.read())
            return len(base64.b64decode(found.group(1))) - 16 if found else 0
    raise walk_failed("no row file of trunk %s" % trunk)


def step_trunk_edited(walk, context):
    if stored_password_length(context, context.trunk) != len(TRUNK_PASSWORD):
        raise walk_failed("the new trunk stored a password of %d bytes" % stored_password_length(context, context.trunk))
    open_trunk(walk, TRUNK)
    # Each section saves its own fields; the others keep theirs.
    for button, (texts, choices) in EDITS.items():
        for field, value in texts.items():
            fill(walk, field, value)
        for field, value in choices.items():
            choose(walk, by_id(walk, field), value=value)
        send_and_wait(walk, by_id(walk, button))
        walk.inspect(LEVEL)
    walk.open("dom_trunk.htm", LEVEL)
    walk.shoot("%s_trunk_edited" % LEVEL)
    kept = {field: value_of(walk, field) for field in EDITED_TEXTS}
    kept.update({field: chosen(walk, field) for field in EDITED_CHOICES})
    wanted = dict(EDITED_TEXTS, **EDITED_CHOICES)
    if kept != wanted or value_of(walk, "t_registrar") != CARRIER or value_of(walk, "t_pass"):
        raise walk_failed("the trunk's page reads %r (registrar %r, password field %r) after its change" % (
            kept, value_of(walk, "t_registrar"), value_of(walk, "t_pass")))
    if TRUNK_PASSWORD in walk.driver.page_source:
        raise walk_failed("the trunk's page shows its password after the change")
    # The empty password field kept the stored password.
    if stored_password_length(context, context.trunk) != len(TRUNK_PASSWORD):
        raise walk_failed("saving the trunk's sections left a password of %d bytes" %
                          stored_password_length(context, context.trunk))
    # The engine has the change: the trunk registers again under the new
    # display name.
    if not started_server.wait_until(lambda: 'From: "Walk carrier" <sip:walk@' in carrier_log(context), 30, 0.2):
        raise walk_failed("the carrier saw no REGISTER with the new display name")
    return ("display name, caller number, codecs, headers and choices changed and kept, the password "
            "kept and never shown; the trunk registered again as \"Walk carrier\"")


def step_trunk_text(walk, context):
    open_trunk(walk, TRUNK)
    text = value_of(walk, "trunk_text")
    for line in ("Name: " + TRUNK, "RegPass: ********", "Ani: +15550100", "RegRegistrar: " + CARRIER):
        if line not in text:
            raise walk_failed("the trunk's text lacks %r: %r" % (line, text))
    if TRUNK_PASSWORD in text:
        raise walk_failed("the trunk's text holds its password")
    # The text changed as an administrator would and imported again.
    changed = text.replace("Display: Walk carrier", "Display: Imported carrier").replace(
        "RequestTimeout: 30", "RequestTimeout: 45")
    fill(walk, "trunk_text", changed)
    send_and_wait(walk, by_id(walk, "import_trunk"))
    walk.inspect(LEVEL)
    walk.open("dom_trunk.htm", LEVEL)
    kept = (value_of(walk, "t_display"), value_of(walk, "t_request_timeout"), value_of(walk, "t_remote_party"),
            chosen(walk, "t_failover"))
    if kept != ("Imported carrier", "45", "+15550100", "only_5xx"):
        raise walk_failed("after the import the trunk's page reads %r" % (kept,))
    if "Display: Imported carrier" not in value_of(walk, "trunk_text"):
        raise walk_failed("the exported text does not show the import: %r" % value_of(walk, "trunk_text"))
    # The stars stood for the password: the import kept it.
    if stored_password_length(context, context.trunk) != len(TRUNK_PASSWORD):
        raise walk_failed("after the import the trunk's password has %d bytes" %
                          stored_password_length(context, context.trunk))
    return "the text (password as stars) exported; display name and time-out changed by importing it, kept; the password kept"


def entry_rows(walk):
    """The stored entries the table shows, in its order: (row id, preference,
    trunk shown, pattern, replacement, cmc)."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    rows = []
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#entry_table tbody tr"):
        ids = row.find_elements(By.CSS_SELECTOR, "input[name^='dpz']")
        if not ids or ids[0].get_attribute("value") == "0":
            continue
        n = ids[0].get_attribute("name")[3:]

        def field(prefix):
            return row.find_element(By.NAME, prefix + n)

        cmc = "c" if field("dpe").is_selected() else "p" if field("dpf").is_selected() else ""
        rows.append((ids[0].get_attribute("value"), field("dpa").get_attribute("value"),
                     Select(field("dpb")).first_selected_option.text, field("dpc").get_attribute("value"),
                     field("dpd").get_attribute("value"), cmc))
    return rows


def add_entry(walk, preference, trunk_text, pattern, replacement, cmc=False):
    by_name(walk, "dpa0").clear()
    by_name(walk, "dpa0").send_keys(preference)
    choose(walk, by_name(walk, "dpb0"), text=trunk_text)
    by_name(walk, "dpc0").send_keys(pattern)
    by_name(walk, "dpd0").send_keys(replacement)
    if cmc:
        by_name(walk, "dpe0").click()
    send_and_wait(walk, by_id(walk, "save_entries"))
    walk.inspect(LEVEL)


def open_plan(walk, name):
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_dialplans.htm", LEVEL, "dialplan_table", [name])
    walk.driver.find_element(By.LINK_TEXT, name).click()
    walk.inspect(LEVEL)


def make_plan(walk, name):
    walk.open("dom_dialplans.htm", LEVEL)
    fill(walk, "dialplan_name", name)
    send_and_wait(walk, by_id(walk, "create_dialplan"))
    walk.inspect(LEVEL)
    open_plan(walk, name)
    return query_of(walk, "dialplan")


def step_plan_made(walk, context):
    context.plan = make_plan(walk, PLAN)
    add_entry(walk, "10", TRUNK, "9*", "*")
    add_entry(walk, "20", "Not allowed", "0*", "", cmc=True)
    walk.open("dom_dialplan_edit.htm", LEVEL)
    rows = entry_rows(walk)
    shown = [row[1:] for row in rows]
    if shown != [("10", TRUNK, "9*", "*", ""), ("20", "Not allowed", "0*", "", "c")]:
        raise walk_failed("the plan's entries read %r when opened again" % shown)
    # Reordered: the second entry moved up comes first and keeps its settings.
    from selenium.webdriver.common.by import By
    moved = walk.driver.find_elements(By.CSS_SELECTOR, "#entry_table button.move_up")[1]
    send_and_wait(walk, moved)
    walk.inspect(LEVEL)
    walk.open("dom_dialplan_edit.htm", LEVEL)
    order = [row[1:] for row in entry_rows(walk)]
    if order != [("10", "Not allowed", "0*", "", "c"), ("20", TRUNK, "9*", "*", "")]:
        raise walk_failed("after moving the second entry up the entries read %r" % order)
    walk.shoot("%s_dial_plan_entries" % LEVEL)
    context.spare_plan = make_plan(walk, SPARE_PLAN)
    add_entry(walk, "100", SPARE_TRUNK, "+1*", "")
    context.phone_pages.append(("dom_dialplans.htm", "dial_plans"))
    context.phone_pages.append(("dom_dialplan_edit.htm?dialplan=" + context.spare_plan, "dial_plan"))
    return "plan %s: 9* to %s dropping the 9, 0* not allowed with a client code; moved up and kept; %r" % (
        PLAN, TRUNK, order)


def plan_test(walk, plan, number):
    """The page's test of the number against the plan: (address, trunk,
    preference) shown, or None when the page says nothing matched."""
    walk.open("dom_dialplan_edit.htm?dialplan=" + plan, LEVEL)
    fill(walk, "test_number", number)
    by_id(walk, "run_test").click()
    if not started_server.wait_until(lambda: by_id(walk, "test_result").is_displayed() or
                                     by_id(walk, "test_no_match").is_displayed(), 10, 0.1):
        raise walk_failed("the test of %s showed nothing" % number)
    walk.shoot("%s_dial_plan_test_%s" % (LEVEL, number))
    if by_id(walk, "test_no_match").is_displayed():
        return None
    return (element_text(walk, "test_output"), element_text(walk, "test_trunk"),
            element_text(walk, "test_preference"))


def step_plan_test(walk, context):
    found = plan_test(walk, context.plan, "9" + NUMBER)
    wanted = ("sip:%s@%s;user=phone" % (NUMBER, CARRIER), TRUNK, "20")
    if found != wanted:
        raise walk_failed("the test of 9%s shows %r, not %r" % (NUMBER, found, wanted))
    refused = plan_test(walk, context.plan, "0" + NUMBER)
    if refused is None or refused[1] != "Not allowed":
        raise walk_failed("the test of 0%s shows %r" % (NUMBER, refused))
    missed = plan_test(walk, context.plan, "7" + NUMBER)
    if missed is not None:
        raise walk_failed("the test of 7%s matched %r" % (NUMBER, missed))
    return "9%s becomes %s over %s; 0%s is not allowed; 7%s matches nothing" % (
        NUMBER, found[0], found[1], NUMBER, NUMBER)


def step_plan_assigned(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    extension = context.phones[0][0]
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", [extension])
    walk.driver.find_element(By.LINK_TEXT, extension).click()
    walk.inspect(LEVEL)
    plans = walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']")
    Select(plans).select_by_visible_text(PLAN)
    send_and_wait(walk, by_id(walk, "save_routing"))
    walk.inspect(LEVEL)
    walk.open("dom_account.htm", LEVEL)
    now = Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']"))
    if now.first_selected_option.text != PLAN:
        raise walk_failed("extension %s's page shows the dial plan %r" % (extension, now.first_selected_option.text))
    return "extension %s uses %s, as its page shows when opened again" % (extension, PLAN)


def invites(context):
    return re.findall(r"^INVITE (\S+) SIP/2\.0", carrier_log(context), re.M)


def called_uri(context, dialed):
    """Phone 200 dials; the Request-URI of the INVITE the carrier got."""
    if "phone" + context.phones[0][0] not in context.peers:
        admin_walk.start_phone(context, 0)
    before = len(invites(context))
    admin_walk.phone_command(0, "dial", dialed)
    if not started_server.wait_until(lambda: len(invites(context)) > before, 20, 0.2):
        output = os.path.join(context.folder, "baresip" + context.phones[0][0], "output.txt")
        raise walk_failed("the carrier got no INVITE for %s: %s" % (dialed, open(output, errors="replace").read()[-1500:]))
    admin_walk.phone_command(0, "hangup")
    return invites(context)[-1]


def step_call(walk, context):
    uri = called_uri(context, "9" + NUMBER)
    if not uri.startswith("sip:%s@%s" % (NUMBER, CARRIER)):
        raise walk_failed("the carrier was called at %s for 9%s" % (uri, NUMBER))
    # The header template set on the trunk's page, with its caller number.
    invite = carrier_log(context).rsplit("INVITE " + uri, 1)[1].split("\n\n", 1)[0]
    identity = re.search(r"^P-Asserted-Identity: (.*)$", invite, re.M)
    if not identity or "+15550100" not in identity.group(1):
        raise walk_failed("the carrier's INVITE carries no identity of the trunk's caller number: %r" % invite)
    return "200 dialed 9%s; the carrier's INVITE is for %s, identity %s" % (NUMBER, uri, identity.group(1).strip())


def step_entry_edited(walk, context):
    """The entry's replacement changed on the page: the test and a call
    follow it."""
    from selenium.webdriver.common.by import By
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    row = next(row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#entry_table tbody tr")
               if row.find_elements(By.CSS_SELECTOR, "input[name^='dpc']") and
               row.find_element(By.CSS_SELECTOR, "input[name^='dpc']").get_attribute("value") == "9*")
    replacement = row.find_element(By.CSS_SELECTOR, "input[name^='dpd']")
    replacement.clear()
    replacement.send_keys("00*")
    send_and_wait(walk, by_id(walk, "save_entries"))
    walk.inspect(LEVEL)
    walk.open("dom_dialplan_edit.htm", LEVEL)
    if ("20", TRUNK, "9*", "00*", "") not in [row[1:] for row in entry_rows(walk)]:
        raise walk_failed("after the change the entries read %r" % entry_rows(walk))
    found = plan_test(walk, context.plan, "9" + NUMBER)
    if not found or found[0] != "sip:00%s@%s;user=phone" % (NUMBER, CARRIER):
        raise walk_failed("the test after the change shows %r" % (found,))
    uri = called_uri(context, "9" + NUMBER)
    if not uri.startswith("sip:00%s@%s" % (NUMBER, CARRIER)):
        raise walk_failed("after the change the carrier was called at %s" % uri)
    return "the replacement changed to 00*: the test shows %s and the carrier is called at %s" % (found[0], uri)


def step_plan_text(walk, context):
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    text = value_of(walk, "dialplan_csv")
    lines = [line for line in text.splitlines() if line.strip()]
    if len(lines) != 2 or not any(TRUNK in line and "9*" in line and "00*" in line for line in lines):
        raise walk_failed("the plan's text reads %r" % text)
    fill(walk, "dialplan_csv", text.rstrip("\n") + "\n30;%s;;7*;*;;false\n" % TRUNK)
    send_and_wait(walk, by_id(walk, "import_dialplan"))
    walk.inspect(LEVEL)
    walk.open("dom_dialplan_edit.htm", LEVEL)
    shown = [row[1:] for row in entry_rows(walk)]
    if shown != [("10", "Not allowed", "0*", "", "c"), ("20", TRUNK, "9*", "00*", ""), ("30", TRUNK, "7*", "*", "")]:
        raise walk_failed("after the import the entries read %r" % shown)
    return "the plan's text exported (%d lines); imported with an entry 7* more: %r" % (len(lines), shown)


def step_deleted(walk, context):
    from selenium.webdriver.common.by import By
    # The imported entry by its delete control.
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    row = next(row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#entry_table tbody tr")
               if row.find_elements(By.CSS_SELECTOR, "input[name^='dpc']") and
               row.find_element(By.CSS_SELECTOR, "input[name^='dpc']").get_attribute("value") == "7*")
    confirmed(walk, row.find_element(By.CSS_SELECTOR, "button[data-action]"))
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    patterns = [row[3] for row in entry_rows(walk)]
    if patterns != ["0*", "9*"]:
        raise walk_failed("after deleting the entry 7* the plan has %r" % patterns)
    # The plan from its page.
    confirmed(walk, by_id(walk, "delete_dialplan"))
    page_lacks(walk, "dom_dialplans.htm", LEVEL, "dialplan_table", PLAN)
    page_shows(walk, "dom_dialplans.htm", LEVEL, "dialplan_table", [SPARE_PLAN])
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    if not by_id(walk, "no_plan").is_displayed():
        raise walk_failed("the deleted plan's page still shows it")
    # The trunk from its page.
    open_trunk(walk, TRUNK)
    confirmed(walk, by_id(walk, "delete_trunk"))
    page_lacks(walk, "dom_trunks.htm", LEVEL, "trunk_table", TRUNK + " (")
    page_shows(walk, "dom_trunks.htm", LEVEL, "trunk_table", [SPARE_TRUNK])
    walk.open("dom_trunk.htm?trunk=" + context.trunk, LEVEL)
    if not by_id(walk, "no_trunk").is_displayed():
        raise walk_failed("the deleted trunk's page still shows it")
    return "entry 7*, plan %s and trunk %s deleted from their pages and gone when opened again; %s and %s kept" % (
        PLAN, TRUNK, SPARE_PLAN, SPARE_TRUNK)


if __name__ == "__main__":
    feature_walk.main("trunk_dialplan", [
        ("a registering trunk made from the Trunks page registers", step_trunk_made),
        ("the trunk's settings edited on its page", step_trunk_edited),
        ("the trunk's text exported and imported", step_trunk_text),
        ("a dial plan with entries made, reordered", step_plan_made),
        ("the dial plan's test of a number", step_plan_test),
        ("extension 200 given the plan on its page", step_plan_assigned),
        ("a call to 9<number> reaches the carrier rewritten", step_call),
        ("an entry edited: the test and the call follow it", step_entry_edited),
        ("the plan's text exported and imported", step_plan_text),
        ("an entry, the plan and the trunk deleted", step_deleted),
    ])
