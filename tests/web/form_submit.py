#!/usr/bin/python3
"""Forms submitted in headless Chromium as an administrator fills them in,
against vantrel on the test data (tests/data/two_extensions) in a namespace
of the test's own, signed in as the domain administrator:
  - the page set's domain settings form with a new country and area code:
    the page shows the stored values again, and the domain's numbers are
    renumbered for the new code (an alias typed as 020 7123 4567 becomes
    +442071234567);
  - an address book entry and an import, and a dial plan with an entry,
    from the plain forms of tests/web/form_fixtures (packed with the
    shipped files), which post the fields the dispatcher reads.
Screenshots of every form before and after its submission are left in the
output folder.

Usage: form_submit.py --vantrel BINARY --packer PACK_WEB_FILES --data TEST_DATA
                      --files WEB_FILES --fixtures FORM_FIXTURES --out SCREENSHOT_FOLDER
Exit status 0 when the form did what it should, 77 when a peer is missing
(outside CI), 1 otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wiring"))

import admin_walk  # noqa: E402
import started_server  # noqa: E402
from started_server import row_values, wait_until  # noqa: E402


def field_value(walk, element_id):
    from selenium.webdriver.common.by import By
    return walk.driver.find_element(By.ID, element_id).get_attribute("value")


def row_has(server, table, row, expected):
    """Waits until the row holds every column value expected; what it
    lacks."""
    def lacking():
        values = row_values(server, table, row)
        return [column for column, value in expected.items() if values.get(column, "") != value]
    wait_until(lambda: not lacking(), 10)
    return ["%s/%d: %s is %r, not %r" % (table, row, column, row_values(server, table, row).get(column), expected[column])
            for column in lacking()]


def domain_settings(server, walk):
    problems = []
    walk.open("dom_settings.htm", "settings_before")
    if field_value(walk, "country_code") != "1":
        problems.append("the form shows country code %r, not the stored 1" % field_value(walk, "country_code"))
    admin_walk.fill(walk, "country_code", "44")
    admin_walk.fill(walk, "area_code", "20")
    admin_walk.fill(walk, "tz", "Europe/London")
    admin_walk.click(walk, "save_settings")
    walk.inspect("settings_saved")
    problems += row_has(server, "domains", 1, {"country_code": "44", "area_code": "20", "tz": "Europe/London"})
    problems += row_has(server, "user_alias", 3, {"name": "+442071234567"})
    problems += row_has(server, "user_alias", 1, {"name": "40"})
    walk.open("dom_settings.htm", "settings_reopened")
    for element_id, expected in (("country_code", "44"), ("area_code", "20"), ("tz", "Europe/London")):
        if field_value(walk, element_id) != expected:
            problems.append("the reopened form shows %s %r" % (element_id, field_value(walk, element_id)))
    return problems


def address_book(server, walk):
    walk.open("dom_adrbook_form.htm", "adrbook_before")
    admin_walk.fill(walk, "first", "Ann")
    admin_walk.fill(walk, "last", "Lee")
    admin_walk.fill(walk, "number", "+1 (978) 555-0140")
    admin_walk.fill(walk, "speed", "*5")
    admin_walk.click(walk, "save_entry")
    walk.inspect("adrbook_saved")
    problems = row_has(server, "adrbook", 1, {"number": "+19785550140", "speed": "*5",
                                             "display_number": "+1 (978) 555-0140", "user": ""})
    # A common entry of the import takes the code from the first one.
    admin_walk.fill(walk, "csv", "Bo;Berg;978-555-0141;*5")
    admin_walk.click(walk, "import")
    walk.inspect("adrbook_imported")
    problems += row_has(server, "adrbook", 2, {"number": "+19785550141", "speed": "*5", "first": "Bo"})
    problems += row_has(server, "adrbook", 1, {"speed": ""})
    return problems


def dial_plan(server, walk):
    walk.open("dom_dialplan_form.htm", "dialplan_before")
    admin_walk.fill(walk, "plan_name", "Office")
    admin_walk.click(walk, "create_plan")
    walk.inspect("dialplan_created")
    problems = row_has(server, "dial_plan", 1, {"name": "Office", "domain": "1"})
    # The link of the plan list chooses the plan the entry table saves.
    walk.open("dom_dialplan_form.htm?dialplanedit=1", "dialplan_chosen")
    admin_walk.fill(walk, "dpa0", "10")
    admin_walk.fill(walk, "dpb0", "-")
    admin_walk.fill(walk, "dpc0", "9*")
    admin_walk.fill(walk, "dpd0", "*")
    admin_walk.click(walk, "dpe0")
    admin_walk.click(walk, "save_entries")
    walk.inspect("dialplan_saved")
    problems += row_has(server, "dial_plan_entry", 1, {"id": "1", "preference": "10", "trunk": "-", "pattern": "9*",
                                                      "replacement": "*", "cmc": "c"})
    return problems


def submit_forms(arguments, folder):
    container = os.path.join(folder, "forms.dat")
    subprocess.run([arguments.packer, container, arguments.files, arguments.fixtures], check=True,
                   stdout=subprocess.DEVNULL)
    server = admin_walk.test_data_server(arguments, os.path.join(folder, "server"), container)
    # The forms here make their own address book entries and dial plans and
    # look for them by row number: the walk's seeded ones go.
    for table in ("adrbook", "dial_plan"):
        shutil.rmtree(os.path.join(server.directory, table), ignore_errors=True)
    # An alias of 40 typed in the national form of London: the country code
    # the settings form stores decides its global form.
    started_server.write_table_rows(server.directory, "user_alias", [
        "<row><user>1</user><domain>1</domain><name>40</name><display>40</display></row>",
        "<row><user>2</user><domain>1</domain><name>41</name><display>41</display></row>",
        "<row><user>1</user><domain>1</domain><name>02071234567</name><display>020 7123 4567</display></row>"])
    admin_walk.started(server)
    host_rules = "MAP %s 127.0.0.1" % admin_walk.TEST_DATA_DOMAIN
    walk = admin_walk.browser_walk("desktop", "http://" + admin_walk.TEST_DATA_DOMAIN, arguments.out, host_rules)
    problems = []
    try:
        walk.sign_in("domain_admin", admin_walk.DOMAIN_ADMIN[0], admin_walk.DOMAIN_ADMIN[1], "welcome.htm")
        # The address book first: its numbers are typed for country 1.
        for form in (address_book, dial_plan, domain_settings):
            problems += ["%s: %s" % (form.__name__, problem) for problem in form(server, walk)]
    finally:
        walk.collect("desktop end")
        walk.close()
        server.stop()
    problems += walk.faults
    print("screenshots: " + " ".join(walk.shots))
    return problems


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--packer", "--data", "--files", "--fixtures", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        admin_walk.require_browser()
        return started_server.run_inside_namespace("forms")
    os.makedirs(arguments.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="vantrel-forms-")
    try:
        problems = submit_forms(arguments, folder)
    except admin_walk.walk_failed as error:
        problems = [str(error)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for problem in problems:
        print("FAILED: " + problem)
    print("screenshots in " + arguments.out)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
