#!/usr/bin/python3
"""Forms of the page set submitted in headless Chromium as an administrator
fills them in, against vantrel on the test data (tests/data/two_extensions)
in a namespace of the test's own: the domain administrator saves the domain
settings form with a new country and area code, the page shows the stored
values again, and the domain's numbers are renumbered for the new code
(an alias typed as 020 7123 4567 becomes +442071234567). Screenshots of the
form before and after the save are left in the output folder.

Usage: form_submit.py --vantrel BINARY --builtin VANTREL_DAT --data TEST_DATA
                      --files WEB_FILES --out SCREENSHOT_FOLDER
Exit status 0 when the form did what it should, 77 when a peer is missing
(outside CI), 1 otherwise.
"""
import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wiring"))

import admin_walk  # noqa: E402
import started_server  # noqa: E402
from started_server import wait_until  # noqa: E402


def row_text(server, table, row):
    with open(os.path.join(server.directory, table, "%d.xml" % row), encoding="utf-8") as f:
        return f.read()


def field_value(walk, element_id):
    from selenium.webdriver.common.by import By
    return walk.driver.find_element(By.ID, element_id).get_attribute("value")


def submit_domain_settings(arguments, folder):
    server = admin_walk.test_data_server(arguments, folder)
    # An alias of 40 typed in the national form of London: the country code
    # the form stores decides its global form.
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
        walk.open("dom_settings.htm", "form_before")
        if field_value(walk, "country_code") != "1":
            problems.append("the form shows country code %r, not the stored 1" % field_value(walk, "country_code"))
        admin_walk.fill(walk, "country_code", "44")
        admin_walk.fill(walk, "area_code", "20")
        admin_walk.fill(walk, "tz", "Europe/London")
        admin_walk.click(walk, "save_settings")
        walk.settle()
        walk.inspect("form_saved")

        def stored():
            row = row_text(server, "domains", 1)
            return "<country_code>44</country_code>" in row and "<area_code>20</area_code>" in row
        if not wait_until(stored, 10):
            problems.append("domains/1.xml after the save: " + row_text(server, "domains", 1))
        if "<tz>Europe/London</tz>" not in row_text(server, "domains", 1):
            problems.append("the time zone was not stored: " + row_text(server, "domains", 1))
        alias = row_text(server, "user_alias", 3)
        if "<name>+442071234567</name>" not in alias:
            problems.append("the alias was not renumbered: " + alias)
        if "<name>40</name>" not in row_text(server, "user_alias", 1):
            problems.append("the short alias changed: " + row_text(server, "user_alias", 1))
        walk.open("dom_settings.htm", "form_reopened")
        for element_id, expected in (("country_code", "44"), ("area_code", "20"), ("tz", "Europe/London")):
            if field_value(walk, element_id) != expected:
                problems.append("the reopened form shows %s %r" % (element_id, field_value(walk, element_id)))
    finally:
        walk.collect("desktop end")
        walk.close()
        server.stop()
    problems += walk.faults
    print("screenshots: " + " ".join(walk.shots))
    return problems


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--builtin", "--data", "--files", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        admin_walk.require_browser()
        return started_server.run_inside_namespace("forms")
    os.makedirs(arguments.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="vantrel-forms-")
    try:
        problems = submit_domain_settings(arguments, folder)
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
