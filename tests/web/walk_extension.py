#!/usr/bin/env python3
"""The extension's settings from its account page: names, forwarding,
do not disturb, voicemail, permissions and limits saved and kept; forwarding
always proven by a call that rings the forwarding target; a new phone
password that the phones must then use; an extension deleted from the
Accounts page's list.
"""
import os
import subprocess

import admin_walk
import feature_walk
from admin_walk import click, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from started_server import wait_until

# The caller that proves the forwarding; made through REST (its own pages
# are the administration walk's) and deleted again from the Accounts page.
CALLER = ("202", "walk-202-Pw7")
NEW_PASSWORD = "walk-201-New9"




def extension_page(walk, level, extension):
    """The extension's account page, reached from its link in the account
    list; its address."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", level, "account_table", [extension])
    walk.driver.find_element(By.LINK_TEXT, extension).click()
    walk.inspect(level)
    return walk.page_name() + "?" + walk.driver.current_url.split("?", 1)[1]


def save(walk, level, control):
    from selenium.webdriver.common.by import By
    send_and_wait(walk, walk.driver.find_element(By.ID, control))
    walk.inspect(level)


def field_values(walk, fields):
    from selenium.webdriver.common.by import By
    values = {}
    for field in fields:
        element = walk.driver.find_element(By.ID, field)
        values[field] = element.is_selected() if element.get_attribute("type") == "checkbox" else \
            element.get_attribute("value")
    return values


def set_check(walk, field, wanted):
    from selenium.webdriver.common.by import By
    box = walk.driver.find_element(By.ID, field)
    if box.is_selected() != wanted:
        box.click()


# What the walk types into each field of 201's page and what the page
# shows when opened again.
SETTINGS = {
    "ext_first_name": "Wanda",
    "ext_last_name": "Walker <Two>",
    "ext_email_address": "wanda.walker@example.test",
    "ext_cfa": "200",
    "ext_cfb": "200",
    "ext_cfn": "200",
    "ext_cfn_timeout": "20",
    "ext_cell_dis": "5550123",
    "ext_barge": "200",
    "ext_listen": "200-209",
    "ext_pcall": "*",
    "ext_lines": "2",
    "ext_max_regs": "3",
    "ext_max_call_duration": "3600",
}


def step_settings(walk, context):
    level = "admin"
    address = extension_page(walk, level, "201")
    context.phone_pages.append((address, "extension_201"))
    for field in ("ext_first_name", "ext_last_name", "ext_email_address"):
        fill(walk, field, SETTINGS[field])
    save(walk, level, "save_names")
    for field in ("ext_cfa", "ext_cfb", "ext_cfn", "ext_cfn_timeout", "ext_cell_dis"):
        fill(walk, field, SETTINGS[field])
    set_check(walk, "ext_dnd", True)
    set_check(walk, "ext_mb_enable", False)
    walk.shoot("admin_extension_forwarding_typed")
    save(walk, level, "save_forwarding")
    for field in ("ext_barge", "ext_listen", "ext_pcall", "ext_lines", "ext_max_regs", "ext_max_call_duration"):
        fill(walk, field, SETTINGS[field])
    save(walk, level, "save_permissions")
    # Opened again from its address: every value as saved.
    walk.open(address, level)
    walk.shoot("admin_extension_settings_kept")
    kept = field_values(walk, list(SETTINGS) + ["ext_dnd", "ext_mb_enable", "ext_password", "ext_web_pass"])
    wanted = dict(SETTINGS, ext_dnd=True, ext_mb_enable=False, ext_password="", ext_web_pass="")
    if kept != wanted:
        raise walk_failed("201's page reads %r when opened again, not %r" % (
            {k: v for k, v in kept.items() if wanted.get(k) != v}, {k: v for k, v in wanted.items() if kept.get(k) != v}))
    title = element_text(walk, "account_title")
    if "Walker <Two>" not in title:
        raise walk_failed("the page's title shows %r, not the saved name" % title)
    # Do not disturb and voicemail back on for the call below, the other
    # settings untouched.
    set_check(walk, "ext_dnd", False)
    set_check(walk, "ext_mb_enable", True)
    save(walk, level, "save_forwarding")
    walk.open(address, level)
    kept = field_values(walk, ["ext_dnd", "ext_mb_enable", "ext_cfa", "ext_cell_dis"])
    if kept != {"ext_dnd": False, "ext_mb_enable": True, "ext_cfa": "200", "ext_cell_dis": "5550123"}:
        raise walk_failed("after clearing do not disturb 201's page reads %r" % kept)
    return "201's names, e-mail address, forwarding, cell phone, do not disturb, voicemail, permissions and limits were kept"


def incoming_calls(context, extension, caller):
    output = os.path.join(context.folder, "baresip" + extension, "output.txt")
    with open(output, errors="replace") as f:
        return f.read().count("Incoming call from: %s " % caller)


def step_forwarding(walk, context):
    """A third phone calls 201, whose calls all go to 200: 200 rings."""
    feature_walk.add_extension(context, CALLER[0], CALLER[1])
    context.phones = list(context.phones) + [CALLER]
    admin_walk.start_phone(context, 0)
    admin_walk.start_phone(context, 2)
    before = incoming_calls(context, "200", CALLER[0])
    admin_walk.phone_command(2, "dial", "201")
    if not wait_until(lambda: incoming_calls(context, "200", CALLER[0]) > before, 20, 0.2):
        raise walk_failed("a call from %s to 201 did not ring 200" % CALLER[0])
    admin_walk.phone_command(2, "hangup")
    return "a call from %s to 201 rang 200, 201's forwarding target" % CALLER[0]


def registers(context, extension, password, port):
    """sipp registers as the extension with the password; whether the
    registrar took it (a 200 after the challenge)."""
    scenario = os.path.join(context.folder, "register.xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(feature_walk.register_scenario(context.domain, 60))
    messages = os.path.join(context.folder, "register_%d.txt" % port)
    result = subprocess.run(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-s", extension, "-au", extension, "-ap", password,
         "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-recv_timeout", "10000",
         "-timeout", "30", "-trace_msg", "-message_file", messages],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=context.folder, timeout=60)
    context.sipp_output = result.stdout.decode(errors="replace")[-1500:]
    if os.path.exists(messages):
        with open(messages, errors="replace") as f:
            context.sipp_output += f.read()[-2500:]
    return result.returncode == 0


def step_password(walk, context):
    """A new phone password typed on the page: the old one no longer
    registers, the new one does."""
    level = "admin"
    address = extension_page(walk, level, "201")
    old = dict(context.phones)["201"]
    if not registers(context, "201", old, 5110):
        raise walk_failed("201 did not register with its password before the change: %s" % context.sipp_output)
    fill(walk, "ext_password", NEW_PASSWORD)
    save(walk, level, "save_names")
    walk.open(address, level)
    if field_values(walk, ["ext_password"])["ext_password"]:
        raise walk_failed("the page shows the phone password")
    if registers(context, "201", old, 5112):
        raise walk_failed("201 still registers with its old password")
    if not registers(context, "201", NEW_PASSWORD, 5114):
        raise walk_failed("201 does not register with the password typed on its page")
    return "201 registered with its old password before, and after the change only with the new one"


def step_delete(walk, context):
    """The Accounts page's delete control removes the caller's extension."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    level = "admin"
    page_shows(walk, "dom_accounts.htm", level, "account_table", [CALLER[0]])
    walk.shoot("admin_accounts_before_delete")
    control = walk.driver.find_element(By.ID, "delete_account_" + CALLER[0])
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    walk.driver.switch_to.alert.accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.inspect(level)
    page_lacks(walk, "dom_accounts.htm", level, "account_table", CALLER[0])
    shown = element_text(walk, "account_table")
    if "201" not in shown or "200" not in shown:
        raise walk_failed("the account list lost more than %s: %r" % (CALLER[0], shown))
    return "the Accounts page's delete control removed %s; the list opened again shows 200 and 201 only" % CALLER[0]


if __name__ == "__main__":
    feature_walk.main("extension", [
        ("201's settings are saved and kept", step_settings),
        ("forwarding always rings 200", step_forwarding),
        ("a new phone password replaces the old one", step_password),
        ("an extension is deleted from the Accounts page", step_delete),
    ])
