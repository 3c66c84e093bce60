#!/usr/bin/env python3
"""The system administrator's domain controls from the pages: a domain made
on the domain list gets other names on its settings page (the list shows
them, its phone registers under the new name and no longer under the old
one), is deleted from the list after the confirmation (gone from the list,
its phone refused), and a delete pressed on a list drawn before another
administrator removed the domain is refused in words.

Usage: walk_domain_controls.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import subprocess

import admin_walk
import feature_walk
from feature_walk import by_id, value_of
import started_server
from admin_walk import click, fill, page_lacks, page_shows, send_and_wait, walk_failed
from walk_domain_tools import confirm_and_wait

LEVEL = "admin"
FIRST_NAME = "rename.test"
NEW_NAMES = ("renamed.test", "second-name.test")
SPARE = "spare.test"
PHONE = ("300", "rename-300-Pw7")


def registers(context, domain, port):
    """sipp registers the domain's phone under the domain name, addressed
    to that name; whether the registrar took it (a 200 after the
    challenge)."""
    scenario = os.path.join(context.folder, "register_%s.xml" % domain)
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(feature_walk.register_scenario(domain, 60).replace(
            "REGISTER sip:[remote_ip]:[remote_port] SIP/2.0", "REGISTER sip:%s SIP/2.0" % domain))
    messages = os.path.join(context.folder, "register_%d.txt" % port)
    result = subprocess.run(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-s", PHONE[0], "-au", PHONE[0], "-ap", PHONE[1],
         "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-recv_timeout", "5000", "-timeout", "30",
         "-auth_uri", domain, "-trace_msg", "-message_file", messages],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=context.folder, timeout=60)
    context.sipp_output = ""
    if os.path.exists(messages):
        with open(messages, errors="replace") as f:
            context.sipp_output = f.read()[-2500:]
    return result.returncode == 0


def domain_row(walk, name):
    """The list's row whose first cell is the domain's name."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "reg_domains.htm", LEVEL, "domain_table", [name])
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_table tbody tr"):
        if row.find_elements(By.TAG_NAME, "td")[0].text == name:
            return row
    raise walk_failed("no row of the domain list is %s" % name)


def create_domain(walk, name):
    walk.open("reg_domains.htm", LEVEL)
    fill(walk, "domain_name", name)
    click(walk, "create_domain")
    page_shows(walk, "reg_domains.htm", LEVEL, "domain_table", [name])


def step_rename_and_delete(walk, context):
    from selenium.webdriver.common.by import By
    # The SIP side then drops requests addressed to a name no domain has:
    # a registration under a name shows that side knows the name too.
    admin_walk.rest_request(context, "POST", "/rest/system/config", {"ignore_wrong_domain": "true"})
    create_domain(walk, FIRST_NAME)
    answer = admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % FIRST_NAME,
                                     {"type": "extensions", "account_ext": PHONE[0], "password": PHONE[1]})
    if not isinstance(answer, dict):
        raise walk_failed("the phone's extension was not made: %r" % answer)
    if not registers(context, FIRST_NAME, 5140):
        raise walk_failed("%s@%s did not register: %s" % (PHONE[0], FIRST_NAME, context.sipp_output))

    # The row's names link opens the domain's settings at its names, filled
    # with what the server holds.
    domain_row(walk, FIRST_NAME).find_element(By.LINK_TEXT, "Names").click()
    walk.inspect(LEVEL)
    if not started_server.wait_until(lambda: value_of(walk, "names_field") == FIRST_NAME, 20, 0.2):
        raise walk_failed("the names field holds %r" % value_of(walk, "names_field"))
    walk.shoot("names_before")

    # A name another domain carries is refused in words, nothing changed.
    fill(walk, "names_field", "%s %s" % (FIRST_NAME, admin_walk.WALK_DOMAIN))
    click(walk, "save_names")
    if not started_server.wait_until(lambda: not by_id(walk, "names_result").get_attribute("hidden"), 20, 0.2):
        raise walk_failed("saving a taken name gave no answer")
    refused = by_id(walk, "names_result").text
    if "belongs to another domain" not in refused:
        raise walk_failed("a taken name was answered %r" % refused)
    walk.shoot("names_refused")

    fill(walk, "names_field", " ".join(NEW_NAMES))
    send_and_wait(walk, by_id(walk, "save_names"))
    walk.inspect(LEVEL)
    if value_of(walk, "ds_name") != NEW_NAMES[0]:
        raise walk_failed("after the change the settings page names the domain %r" % value_of(walk, "ds_name"))
    if not started_server.wait_until(lambda: value_of(walk, "names_field") == " ".join(NEW_NAMES), 20, 0.2):
        raise walk_failed("the names field holds %r after the change" % value_of(walk, "names_field"))
    walk.shoot("names_after")
    row = domain_row(walk, NEW_NAMES[0])
    if NEW_NAMES[1] not in row.text:
        raise walk_failed("the list's row of %s shows %r" % (NEW_NAMES[0], row.text))
    page_lacks(walk, "reg_domains.htm", LEVEL, "domain_table", FIRST_NAME)
    for name, port in ((NEW_NAMES[0], 5142), (NEW_NAMES[1], 5144)):
        if not registers(context, name, port):
            raise walk_failed("%s@%s did not register after the change: %s" % (PHONE[0], name, context.sipp_output))
    if registers(context, FIRST_NAME, 5146):
        raise walk_failed("the phone still registers under the old name %s" % FIRST_NAME)
    context.phone_pages.append(("reg_domains.htm", "domains"))

    # Deleted from the list after the confirmation: the row, the domain's
    # names and its phone's account go.
    confirm_and_wait(walk, domain_row(walk, NEW_NAMES[0]).find_element(By.CSS_SELECTOR, "button.post_control"))
    notice = walk.driver.find_element(By.TAG_NAME, "main").text
    if "Deleted." not in notice:
        raise walk_failed("the page after the deletion says %r" % notice[:300])
    walk.shoot("domain_deleted")
    page_lacks(walk, "reg_domains.htm", LEVEL, "domain_table", NEW_NAMES[0])
    listed = admin_walk.rest_request(context, "GET", "/rest/system/domains")
    if any(NEW_NAMES[0] == domain["name"] for domain in listed.values()):
        raise walk_failed("the server still lists %s: %r" % (NEW_NAMES[0], listed))
    if registers(context, NEW_NAMES[0], 5148):
        raise walk_failed("the deleted domain's phone still registers")

    # A list drawn before the domain went elsewhere: its delete is refused
    # in words, not told "Deleted.".
    create_domain(walk, SPARE)
    button = domain_row(walk, SPARE).find_element(By.CSS_SELECTOR, "button.post_control")
    admin_walk.rest_request(context, "DELETE", "/rest/system/domains/%s" % SPARE)
    confirm_and_wait(walk, button)
    notice = walk.driver.find_element(By.TAG_NAME, "main").text
    if "does not exist (any more), so nothing was deleted" not in notice or "Deleted." in notice:
        raise walk_failed("a delete of a domain gone already says %r" % notice[:300])
    walk.shoot("delete_refused")
    return "%s renamed to %s (registers under it, not the old name), deleted; a gone domain's delete refused" % (
        FIRST_NAME, " ".join(NEW_NAMES))


if __name__ == "__main__":
    feature_walk.main("domain_controls", [
        ("rename and delete", step_rename_and_delete),
    ])
