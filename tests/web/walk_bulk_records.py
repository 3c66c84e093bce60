#!/usr/bin/env python3
"""Accounts in bulk and the domain's records from the pages: three
extensions imported from a list register with sipp, the export lists them
as the import reads them back, a list update changes one, and the domain's
administrator sets one setting on a range of accounts while the page
refuses the credit, which only system administrators give. A call through
a trunk whose rates were loaded on the rates page shows its cost in the
call records and the domain's charges; emergency locations are made,
changed, given to an extension and deleted; the phones list opens plug and
play for an extension, a phone fetching its configuration over HTTP is
bound to it, and its MAC is removed again.

Usage: walk_bulk_records.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import re
import subprocess

import admin_walk
import feature_walk
from feature_walk import by_id
import started_server
import walk_trunk_dialplan
from admin_walk import element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed

# The carrier answers every call (sipp's own answering scenario) on an
# address of its own; the trunk to it has a rate table loaded on the rates
# page, and the call's cost reaches the call records.
CARRIER = "127.0.0.2:5072"
CARRIER_TRUNK = "Tariffed"
CALLED = "5557788"
CONNECT_CHARGE = 0.25

IMPORTED = [("210", "Ann", "Lee", "bulk-210-Pw7"), ("211", "Ben", "Roe", "bulk-211-Pw7"),
            ("212", "Cleo", "Fox", "bulk-212-Pw7")]
BAD_ROW = "213"




def register(context, extension, password, port):
    """sipp registers as the extension with its password; true when the
    server answered the authenticated REGISTER with 200."""
    scenario = os.path.join(context.folder, "register_bulk.xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(feature_walk.register_scenario(context.domain, 300))
    done = subprocess.run(
        ["sipp", "-sf", scenario, "-s", extension, "-au", extension, "-ap", password, "-i", "127.0.0.1",
         "-p", str(port), "-m", "1", "-nostdin", "-timeout", "20", "-timeout_error", "127.0.0.1:5060"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder, timeout=60)
    return done.returncode == 0


def sign_in_as_domain_admin(walk, context):
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", admin_walk.DOMAIN_ADMIN[0], admin_walk.DOMAIN_ADMIN[1], admin_walk.start_page(walk))


def back_to_super_admin(walk, context):
    walk.sign_out("domain_admin")
    admin_walk.enter_domain(walk, context)


def step_import_export(walk, context):
    level = "admin"
    # The bulk page is reached from the account list's tabs.
    walk.open("dom_accounts.htm", level)
    from selenium.webdriver.common.by import By
    walk.driver.find_element(By.CSS_SELECTOR, "#sub-tabs a[href='dom_bulk.htm']").click()
    walk.inspect(level)
    if walk.page_name() != "dom_bulk.htm":
        raise walk_failed("the account list's tab led to %s" % walk.page_name())
    lines = ["type;alias;first_name;display_name;password;Mailbox PIN"]
    lines += ["extensions;%s;%s;%s;%s;7391" % account for account in IMPORTED]
    # A number already in use is passed over, the others still made.
    lines.append("extensions;%s;Dup;Licate;x-Pw7-dup;7391" % context.phones[0][0])
    # A PIN that is no PIN: that row alone is refused, and named.
    lines.append("Extension;%s;Dee;Kay;bulk-%s-Pw7;12ab" % (BAD_ROW, BAD_ROW))
    typed = "\n".join(lines) + "\n"
    fill(walk, "import_csv", typed)
    walk.shoot("admin_bulk_import_typed")
    send_and_wait(walk, by_id(walk, "import_save"))
    walk.inspect(level)
    walk.shoot("admin_bulk_import_outcome")
    if element_text(walk, "listed_count") != "3":
        raise walk_failed("the import reports %r accounts made" % element_text(walk, "import_result"))
    # The refused row is named under the List, which still holds the list.
    from selenium.webdriver.common.by import By
    refused = walk.driver.find_elements(By.CSS_SELECTOR, "#import_accounts #import_refused_list")
    named = refused[0].text if refused else ""
    if not named.startswith(BAD_ROW + ": Mailbox PIN:") or "digits" not in named or len(named.splitlines()) != 1:
        raise walk_failed("the refused rows beside the List read %r" % named)
    kept = by_id(walk, "import_csv").get_attribute("value")
    if kept.replace("\r\n", "\n").strip() != typed.strip():
        raise walk_failed("after the import the List holds %r" % kept)
    listed = page_shows(walk, "dom_accounts.htm", level, "account_table", [a[0] for a in IMPORTED])
    for number, first, last, _ in IMPORTED:
        if "%s %s" % (first, last) not in listed:
            raise walk_failed("the account list does not name %s %s: %r" % (first, last, listed))
    if BAD_ROW in listed:
        raise walk_failed("the refused row %s was made: %r" % (BAD_ROW, listed))

    # Each imported extension registers with the password of its line.
    for n, (number, _, _, password) in enumerate(IMPORTED):
        if not register(context, number, password, 5200 + 2 * n):
            raise walk_failed("sipp could not register as imported extension %s" % number)
    if register(context, IMPORTED[0][0], "wrong-Pw7-x", 5210):
        raise walk_failed("extension %s registered with a wrong password" % IMPORTED[0][0])
    page_shows(walk, "dom_registrations.htm", level, "registration_table", [a[0] for a in IMPORTED])

    # The export lists them in the import's words, as it reads them back.
    walk.open("dom_bulk.htm", level)
    exported = by_id(walk, "export_csv").get_attribute("value").splitlines()
    if exported[0] != "Type;Number;First name;Last name;E-mail address;Cell phone;MAC address":
        raise walk_failed("the export's header is %r" % exported[0])
    for number, first, last, password in IMPORTED:
        if "Extension;%s;%s;%s;;;" % (number, first, last) not in exported:
            raise walk_failed("the export lacks %s: %r" % (number, exported))
        if password in "\n".join(exported):
            raise walk_failed("the export shows a password")

    # The exported list, changed, updates its accounts: one changed name
    # and address, the other rows as they were; seen after a reload.
    changed = [line.replace("Extension;211;Ben;Roe;", "Extension;211;Ben;Roe-Smith;ben@walk.test")
               for line in exported]
    fill(walk, "update_csv", "\n".join(changed) + "\n")
    send_and_wait(walk, by_id(walk, "update_save"))
    walk.inspect(level)
    if element_text(walk, "listed_count") != str(len(exported) - 1):
        raise walk_failed("the update of the exported list reports %r" % element_text(walk, "import_result"))
    walk.open("dom_bulk.htm", level)
    exported = by_id(walk, "export_csv").get_attribute("value").splitlines()
    if "Extension;211;Ben;Roe-Smith;ben@walk.test;;" not in exported or \
            "Extension;210;Ann;Lee;;;" not in exported:
        raise walk_failed("the updated accounts export as %r" % exported)
    context.phone_pages.append(("dom_bulk.htm", "bulk"))
    return "3 accounts imported and registered by sipp, exported and one updated from a list"


def bulk_field_value(walk, context, number, field):
    """The value of a field of the extension's account page."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", "domain_admin", "account_table", [number])
    walk.driver.find_element(By.LINK_TEXT, number).click()
    walk.inspect("domain_admin")
    return by_id(walk, field).get_attribute("value")


def bulk_change(walk, kind, column, value, accounts):
    from selenium.webdriver.support.ui import Select
    walk.open("dom_bulk.htm", "domain_admin")
    Select(by_id(walk, "bulk_type")).select_by_value(kind)
    fill(walk, "bulk_column_name", column)
    fill(walk, "bulk_value", value)
    fill(walk, "bulk_range", accounts)
    send_and_wait(walk, by_id(walk, "bulk_save"))
    walk.inspect("domain_admin")


def step_bulk_update(walk, context):
    sign_in_as_domain_admin(walk, context)
    try:
        walk.open("dom_bulk.htm", "domain_admin")
        from selenium.webdriver.common.by import By
        options = walk.driver.find_elements(By.CSS_SELECTOR, "#columns_extensions option")
        offered = [o.get_attribute("value") for o in options]
        if "First name" not in offered or "Voicemail by e-mail" not in offered or "first_name" in offered or \
                "email_vmail" in offered or "credit" in offered or "epid" in offered:
            raise walk_failed("the setting suggestions for extensions are %r" % offered)
        # A setting no page labels is offered by its inner name, said to be one.
        unmarked = [o.get_attribute("value") for o in options
                    if not o.get_attribute("label") and o.get_attribute("value").islower()
                    and " " not in o.get_attribute("value")]
        marked = [o.get_attribute("value") for o in options if "inner name" in (o.get_attribute("label") or "")]
        if unmarked or not marked:
            raise walk_failed("inner names offered unmarked: %r (marked: %r)" % (unmarked, marked[:5]))

        # A setting's values by the words of its page: each of the mailbox
        # page's choices for "Voicemail by e-mail" is taken, and the mailbox
        # page then shows it chosen.
        for words, stored in (("Each new message, its recording attached", "attach"),
                              ("a notice of each new message", "plain"), ("Off", "none")):
            bulk_change(walk, "extensions", "Voicemail by e-mail", words, "210-211")
            if element_text(walk, "bulk_count") != "2" or walk.driver.find_elements(By.ID, "write_refused"):
                raise walk_failed("the bulk change to %r reports %r / %r" % (
                    words, element_text(walk, "bulk_result"), element_text(walk, "write_refused")))
            shown = bulk_field_value(walk, context, "211", "email_vmail")
            if shown != stored:
                raise walk_failed("after %r the mailbox card shows %r" % (words, shown))
        # A value that is none of the choices: refused beside the value, in
        # the page's words.
        bulk_change(walk, "extensions", "Voicemail by e-mail", "plain text", "210-211")
        beside = element_text(walk, "refused_val")
        if '"Each new message, its recording attached"' not in beside or "attach," in beside or \
                walk.driver.find_elements(By.ID, "bulk_result"):
            raise walk_failed("the refused value is told as %r" % beside)
        # The setting stays named, so that only the value is typed again.
        if feature_walk.value_of(walk, "bulk_column_name") != "Voicemail by e-mail":
            raise walk_failed("after the refusal the setting reads %r" % feature_walk.value_of(walk, "bulk_column_name"))
        walk.shoot("domain_admin_bulk_value_refused")

        # An allowed setting on a range: the accounts in it take it.
        bulk_change(walk, "extensions", "cell_dis", "5550199", "210-211")
        if element_text(walk, "bulk_count") != "2" or walk.driver.find_elements(By.ID, "bulk_refused"):
            raise walk_failed("the bulk change reports %r" % element_text(walk, "bulk_result"))
        walk.shoot("domain_admin_bulk_changed")
        for number, wanted in (("210", "5550199"), ("211", "5550199"), ("212", "")):
            kept = bulk_field_value(walk, context, number, "ext_cell_dis")
            if kept != wanted:
                raise walk_failed("extension %s's cell phone reads %r after the bulk change" % (number, kept))

        # The credit is the system administrators': refused and named.
        bulk_change(walk, "extensions", "credit", "1000", "*")
        refusal = element_text(walk, "bulk_refused")
        if "credit" not in refusal or walk.driver.find_elements(By.ID, "bulk_result"):
            raise walk_failed("the refused credit shows %r" % refusal)
        walk.shoot("domain_admin_bulk_refused")
        # The page tells once: opened again it shows no refusal.
        walk.open("dom_bulk.htm", "domain_admin")
        if walk.driver.find_elements(By.ID, "bulk_refused"):
            raise walk_failed("the refusal stayed on the page")
    finally:
        back_to_super_admin(walk, context)
    return "cell phone set on 210-211 and kept; credit refused with %r" % refusal


def carrier_log(context):
    path = os.path.join(context.folder, "tariffed_carrier.txt")
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def record_cells(walk, css_class):
    from selenium.webdriver.common.by import By
    return [cell.text for cell in walk.driver.find_elements(By.CSS_SELECTOR, "#record_table td." + css_class)]


def recording_played(walk, context, level):
    """The recorded call's recording in the records page: its player's
    source answers the signed-in administrator with a WAVE file, and
    nobody without a session."""
    from selenium.webdriver.common.by import By

    def sources():
        walk.open("dom_cdrs.htm", level)
        return [player.get_attribute("src") for player in
                walk.driver.find_elements(By.CSS_SELECTOR, "#record_table td.rec audio")]

    found = [[]]
    if not started_server.wait_until(lambda: found.__setitem__(0, sources()) or found[0], 30, 0.5):
        raise walk_failed("the recorded call shows no recording in the records page")
    path = "/" + found[0][0].split("/", 3)[3]
    status, headers, body = context.server.get(path, cookie=walk.session_cookie(), host=context.domain)
    kind = {name.lower(): value for name, value in headers.items()}.get("content-type", "")
    if status != 200 or not kind.startswith("audio/wav") or body[:4] != b"RIFF" or body[8:12] != b"WAVE":
        raise walk_failed("the recording %s answered %s %r with %r" % (path, status, kind, body[:16]))
    status, headers, stranger = context.server.get(path, host=context.domain)
    if stranger[:4] == b"RIFF":
        raise walk_failed("the recording %s went to a request without a session (%s)" % (path, status))
    # The page's player plays it in the browser as well.
    duration = walk.driver.execute_script(
        "var player = document.querySelector('#record_table td.rec audio');"
        "return new Promise(function (done) {"
        "  player.addEventListener('loadedmetadata', function () { done(player.duration); });"
        "  player.addEventListener('error', function () { done(-1); });"
        "  player.preload = 'metadata'; player.load(); });")
    if not duration or duration <= 0:
        raise walk_failed("the page's player did not load the recording (%r)" % duration)
    return "its recording (%d bytes, %.1f s) plays in the records page" % (len(body), duration)


def step_call_cost(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    level = "admin"
    # The trunk and the dial plan to it are the trunk and dial plan pages'
    # matter: the trunk made through REST, the plan from its pages as that
    # walk does.
    admin_walk.rest_request(context, "POST", "/rest/domain/%s/domain_trunks" % context.domain,
                            {"name": CARRIER_TRUNK, "type": "gateway", "outbound_proxy": CARRIER})
    walk_trunk_dialplan.make_plan(walk, "Billed")
    walk_trunk_dialplan.add_entry(walk, "10", CARRIER_TRUNK, "9*", "*")
    caller = context.phones[0][0]
    page_shows(walk, "dom_accounts.htm", level, "account_table", [caller])
    walk.driver.find_element(By.LINK_TEXT, caller).click()
    walk.inspect(level)
    Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']")).select_by_visible_text("Billed")
    send_and_wait(walk, by_id(walk, "save_routing"))
    walk.inspect(level)
    # The caller's calls through trunks are recorded, set on the account's
    # page and read back after a reload.
    Select(by_id(walk, "ext_rec_external")).select_by_value("true")
    send_and_wait(walk, by_id(walk, "save_permissions"))
    walk.inspect(level)
    walk.open("dom_account.htm", level)
    if by_id(walk, "ext_rec_external").get_attribute("value") != "true":
        raise walk_failed("the recording setting reads %r after a reload" %
                          by_id(walk, "ext_rec_external").get_attribute("value"))

    # The trunk's rates from the rates page: a price a minute for any
    # number and a connect charge, which is taken in place of the first
    # minute when the call is answered; the call is over well within that
    # minute, so it costs the connect charge alone.
    walk.open("dom_rates.htm", level)
    Select(by_id(walk, "rate_trunk")).select_by_visible_text(CARRIER_TRUNK)
    send_and_wait(walk, by_id(walk, "show_rates"))
    walk.inspect(level)
    fill(walk, "rate_text", "#Currency: EUR\nAnywhere,*,0.60,60,0.25\n")
    send_and_wait(walk, by_id(walk, "save_rates"))
    walk.inspect(level)

    walk_trunk_dialplan.call_answering_carrier(context, "tariffed_carrier", CARRIER, "tariffed_carrier.txt", "9" + CALLED)
    if not started_server.wait_until(lambda: re.search(r"^ACK ", carrier_log(context), re.M), 30, 0.2):
        raise walk_failed("the carrier's answer was not acknowledged: %r" % carrier_log(context)[-1500:])
    admin_walk.phone_command(0, "hangup")
    if not started_server.wait_until(lambda: re.search(r"^BYE ", carrier_log(context), re.M), 30, 0.2):
        raise walk_failed("the carrier saw no BYE: %r" % carrier_log(context)[-1500:])

    # The call records page lists the call with what the rate charged,
    # under a heading that names every call of the domain, not only the
    # trunks'.
    shown = page_shows(walk, "dom_cdrs.htm", level, "record_table", [CALLED])
    heading = walk.driver.find_element(By.CSS_SELECTOR, "#records h2").text
    if heading != "Calls of the domain":
        raise walk_failed("the call records card is headed %r" % heading)
    costs = [cost for cost in record_cells(walk, "cost") if cost]
    if len(costs) != 1 or abs(float(costs[0]) - CONNECT_CHARGE) > 1e-9:
        raise walk_failed("the call's cost reads %r in %r" % (costs, shown))
    played = recording_played(walk, context, level)
    walk.shoot("admin_call_records")
    # The charges of the domain: the call at its rate, and their sum.
    charged = [cell.text for cell in walk.driver.find_elements(By.CSS_SELECTOR, "#billing_table tbody td.rate")]
    total = element_text(walk, "billing_total")
    if charged != ["Anywhere"] or abs(float(total or "nan") - CONNECT_CHARGE) > 1e-9:
        raise walk_failed("the charges list %r with the total %r" % (charged, total))
    # The filters: the outgoing calls to the number hold it, incoming ones
    # and another number's none; the filter stays when the page is opened
    # again.
    fill(walk, "cdr_text", CALLED)
    Select(by_id(walk, "cdr_dir")).select_by_value("out")
    send_and_wait(walk, by_id(walk, "apply_filter"))
    walk.inspect(level)
    if len(record_cells(walk, "cost")) != 1:
        raise walk_failed("the outgoing filter lists %r" % record_cells(walk, "to"))
    Select(by_id(walk, "cdr_dir")).select_by_value("in")
    send_and_wait(walk, by_id(walk, "apply_filter"))
    walk.inspect(level)
    walk.open("dom_cdrs.htm", level)
    if record_cells(walk, "cost") or not by_id(walk, "record_empty").is_displayed():
        raise walk_failed("the incoming filter lists %r" % record_cells(walk, "to"))
    if by_id(walk, "cdr_dir").get_attribute("value") != "in" or by_id(walk, "cdr_text").get_attribute("value") != CALLED:
        raise walk_failed("the filter did not stay")
    Select(by_id(walk, "cdr_dir")).select_by_value("")
    fill(walk, "cdr_text", "")
    send_and_wait(walk, by_id(walk, "apply_filter"))
    walk.inspect(level)
    context.phone_pages.append(("dom_cdrs.htm", "call_records"))
    return "a call to %s through %s cost %s by the loaded rates, as the records page shows; %s" % (
        CALLED, CARRIER_TRUNK, costs[0], played)


def location_rows(walk):
    from selenium.webdriver.common.by import By
    return [row.text for row in walk.driver.find_elements(By.CSS_SELECTOR, "#location_table tbody tr")]


def new_location(walk, name, token, city):
    walk.open("dom_locations.htm", "admin")
    fill(walk, "new_name", name)
    fill(walk, "new_ttype", "elin")
    fill(walk, "new_tvalue", token)
    fill(walk, "new_num", "911")
    fill(walk, "new_street", "1 Walk Street")
    fill(walk, "new_city", city)
    send_and_wait(walk, by_id(walk, "create_location"))
    walk.inspect("admin")


def step_locations(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    level = "admin"
    walk.open("dom_accounts.htm", level)
    walk.driver.find_element(By.CSS_SELECTOR, "#sub-tabs a[href='dom_locations.htm']").click()
    walk.inspect(level)
    new_location(walk, "Head office", "15550001", "Springfield")
    new_location(walk, "Warehouse", "15550002", "Ogdenville")
    # A token already used elsewhere makes nothing.
    new_location(walk, "Copy", "15550001", "Nowhere")
    rows = location_rows(walk)
    if len(rows) != 2 or not any("Head office" in r and "Springfield" in r for r in rows):
        raise walk_failed("the locations list reads %r" % rows)

    # One changed from its edit link, seen after the page is opened again.
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#location_table tbody tr") if "Head office" in r.text][0]
    row.find_element(By.CSS_SELECTOR, "a[id^='edit_location_']").click()
    walk.inspect(level)
    edit_page = walk.driver.current_url.split("/")[-1].split("#")[0]
    if by_id(walk, "edit_num").get_attribute("value") != "911" or by_id(walk, "edit_ttype").get_attribute("value") != "elin":
        raise walk_failed("the edit form shows %r" % by_id(walk, "edit_num").get_attribute("value"))
    fill(walk, "edit_city", "Shelbyville")
    fill(walk, "edit_zip", "49007")
    send_and_wait(walk, by_id(walk, "save_location"))
    walk.inspect(level)
    walk.open(edit_page, level)
    if by_id(walk, "edit_city").get_attribute("value") != "Shelbyville" or \
            by_id(walk, "edit_zip").get_attribute("value") != "49007":
        raise walk_failed("the changed location reads %r" % by_id(walk, "edit_city").get_attribute("value"))
    context.phone_pages.append((edit_page, "location_edit"))

    # The location given to an extension on its account page.
    caller = context.phones[0][0]
    page_shows(walk, "dom_accounts.htm", level, "account_table", [caller])
    walk.driver.find_element(By.LINK_TEXT, caller).click()
    walk.inspect(level)
    account_page = walk.driver.current_url.split("/")[-1]
    Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:location']")).select_by_visible_text("Head office")
    send_and_wait(walk, by_id(walk, "save_routing"))
    walk.inspect(level)
    walk.open(account_page, level)
    chosen = Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:location']")).first_selected_option.text
    if chosen != "Head office":
        raise walk_failed("extension %s's location reads %r" % (caller, chosen))

    # One deleted by selection.
    walk.open("dom_locations.htm", level)
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#location_table tbody tr") if "Warehouse" in r.text][0]
    row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
    walk_trunk_dialplan.confirmed(walk, by_id(walk, "delete_locations"))
    walk.open("dom_locations.htm", level)
    rows = location_rows(walk)
    if len(rows) != 1 or "Warehouse" in rows[0] or "Shelbyville" not in rows[0]:
        raise walk_failed("after the deletion the list reads %r" % rows)
    context.phone_pages.append(("dom_locations.htm", "locations"))
    return "locations made, one changed and given to %s, one deleted: %r" % (caller, rows)


def phone_row(walk, extension):
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_phones.htm", "admin", "phone_table", [extension])
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#phone_table tbody tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if cells and cells[0].text == extension:
            return {name: row.find_element(By.CSS_SELECTOR, "td." + name).text for name in ("mac", "model", "pnp")}
    raise walk_failed("the phones list has no row for %s" % extension)


def fetch_configuration(context, mac):
    """What a desk phone with the MAC address fetches over HTTP, as plug
    and play does: no credentials of its own yet."""
    fetched = subprocess.run(
        ["curl", "-s", "--max-time", "20", "-A", "Yealink SIP-T46S 66.84.0.10", "-H", "Host: " + context.domain,
         "-w", "\n%{http_code}", "http://127.0.0.1:%d/%s.cfg" % (context.server.http_port, mac)],
        capture_output=True, text=True, timeout=60)
    return fetched.stdout


def step_phones(walk, context):
    from selenium.webdriver.common.by import By
    level = "admin"
    extension = context.phones[1][0]
    walk.open("dom_accounts.htm", level)
    walk.driver.find_element(By.CSS_SELECTOR, "#sub-tabs a[href='dom_phones.htm']").click()
    walk.inspect(level)
    before = phone_row(walk, extension)
    if before["pnp"]:
        raise walk_failed("extension %s is open for plug and play before anyone opened it: %r" % (extension, before))
    # The registered extension shows its phone's model.
    caller = phone_row(walk, context.phones[0][0])
    if "baresip" not in caller["model"].lower():
        raise walk_failed("the caller's phone model reads %r" % caller)

    send_and_wait(walk, by_id(walk, "open_pnp_" + extension))
    walk.inspect(level)
    opened = phone_row(walk, extension)
    if not opened["pnp"] or not opened["mac"]:
        raise walk_failed("after opening plug and play the row reads %r" % opened)
    walk.shoot("admin_phones_open")

    # A new phone fetching its configuration in the window is given the
    # extension, and its MAC is bound to it.
    mac = "0004f2a0b201"
    answer = fetch_configuration(context, mac)
    if not answer.endswith("\n200") or extension not in answer:
        raise walk_failed("the phone's plug-and-play fetch answered %r" % answer[-800:])
    bound = phone_row(walk, extension)
    if bound["mac"].lower() != mac:
        raise walk_failed("after the phone's fetch the row reads %r" % bound)

    # Its MAC removed again from the list.
    send_and_wait(walk, by_id(walk, "remove_mac_" + extension))
    walk.inspect(level)
    removed = phone_row(walk, extension)
    if removed["mac"]:
        raise walk_failed("after removing the MAC the row reads %r" % removed)
    context.phone_pages.append(("dom_phones.htm", "phones"))
    return "plug and play opened for %s, a phone fetching %s.cfg was bound to it, its MAC removed" % (extension, mac)


if __name__ == "__main__":
    # The imported accounts' steps apart from the call's: the phones list
    # shows the model of the phone the call registered.
    feature_walk.main("bulk_records", [[
        ("accounts imported, registered, exported and updated", step_import_export),
        ("bulk change by the domain administrator", step_bulk_update),
    ], [
        ("a call's cost in the call records", step_call_cost),
        ("emergency locations", step_locations),
        ("phones and plug and play", step_phones),
    ]])
