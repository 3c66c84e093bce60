#!/usr/bin/env python3
"""The provisioning of the domain's phones from the pages: the domain's
phone parameters (dial plan, the phones' administrator login and password)
and a make's parameter saved and seen in the files a phone fetches; the
remote set-up of a phone sent to a fake device web interface, which sees the
requests arrive with their login, and the phone bound to its extension; the
domain's administrators listed, one added, and what the domain's own
administrator sees of them.

Usage: walk_provisioning.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import base64
import json
import os
import socket
import subprocess

import admin_walk
import feature_walk
from feature_walk import by_id, value_of
import started_server
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
PHONE_MAC = "001122aabbcc"
PROV_PASSWORD = "Desk-Prov-Pw71"
FIRMWARE = "T46S-66.86.0.15.rom"
DEVICE_LOGIN = ("admin", "Dev-Login-Pw3")
SET_UP_MAC = "00:04:F2:AB:CD:01"
HERE = os.path.dirname(os.path.abspath(__file__))


def fetch_status(context, path, credentials):
    return feature_walk.phone_file(context, path, credentials)[0]


def step_parameters(walk, context):
    extension = context.phones[1][0]  # the extension without a web password
    phone = (extension, PROV_PASSWORD)
    if fetch_status(context, PHONE_MAC + ".cfg", phone) == 200:
        raise walk_failed("a phone fetched its file with a password the domain does not have yet")
    walk.open("dom_phones.htm", LEVEL)
    fill(walk, "prov_dp", "nanpa")
    fill(walk, "prov_user", "deskadmin")
    fill(walk, "prov_pass", PROV_PASSWORD)
    send_and_wait(walk, by_id(walk, "save_provisioning"))
    walk.inspect(LEVEL)
    walk.open("dom_phones.htm", LEVEL)
    kept = {field: value_of(walk, field) for field in ("prov_dp", "prov_user", "prov_pass", "prov_pin")}
    if kept != {"prov_dp": "nanpa", "prov_user": "deskadmin", "prov_pass": "", "prov_pin": ""}:
        raise walk_failed("the provisioning form shows %r after saving" % kept)
    if PROV_PASSWORD in walk.driver.page_source:
        raise walk_failed("the page shows the phones' password in the clear")

    # The phone signs in with the domain's provisioning password and gets
    # the dial plan in its own notation.
    status, text = feature_walk.phone_file(context, PHONE_MAC + ".cfg", phone)
    plan = "dialplan.digitmap.string = [2-9]11|0T|011xxx.T|1[2-9]xx[2-9]xxxxxx|"
    if status != 200 or plan not in text:
        raise walk_failed("the phone's file (%d) lacks the chosen dial plan: %r" % (status, text))

    # Saved again with the password left empty: the stored one stays.
    fill(walk, "prov_dp", "row")
    send_and_wait(walk, by_id(walk, "save_provisioning"))
    walk.inspect(LEVEL)
    status, text = feature_walk.phone_file(context, PHONE_MAC + ".cfg", phone)
    if status != 200 or "dialplan.digitmap.string = +x.T|00x.T|" not in text:
        raise walk_failed("after a save without password the phone got %d: %r" % (status, text))

    # A make's parameter: the firmware every Yealink phone is pointed at.
    fill(walk, "yealink_firmware", FIRMWARE)
    send_and_wait(walk, by_id(walk, "save_vendor_parameters"))
    walk.inspect(LEVEL)
    walk.open("dom_phones.htm", LEVEL)
    if value_of(walk, "yealink_firmware") != FIRMWARE:
        raise walk_failed("the firmware parameter shows %r" % value_of(walk, "yealink_firmware"))
    status, common = feature_walk.phone_file(context, "y000000000044.cfg")
    lines = [line for line in common.splitlines() if line.startswith("static.firmware.url = ")]
    if status != 200 or len(lines) != 1 or not lines[0].endswith("/" + FIRMWARE):
        raise walk_failed("the common file (%d) gives the firmware as %r" % (status, lines))
    walk.driver.get(walk.base + "/dom_phones.htm#provisioning")
    walk.shoot("provisioning")
    context.phone_pages.append(("dom_phones.htm#provisioning", "provisioning"))
    return "dial plan, phones' login and firmware saved and kept; the phone fetched %s" % lines[0]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.2", 0))
        return probe.getsockname()[1]


def device_requests(log_path):
    if not os.path.exists(log_path):
        return []
    with open(log_path) as log:
        return [json.loads(line) for line in log if line.strip()]


def started_device(context):
    """The fake device web interface on 127.0.0.2; its log path and port."""
    port = free_port()
    log_path = os.path.join(context.folder, "device.jsonl")
    device = subprocess.Popen(["python3", os.path.join(HERE, "provisioning", "network", "fake_device.py"),
                               "127.0.0.2", str(port), log_path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context.peers["device"] = device

    def listening():
        try:
            socket.create_connection(("127.0.0.2", port), timeout=1).close()
            return True
        except OSError:
            return False

    # A Python start on a loaded machine took more than 10 s (at a load of 40
    # on eight cores); the wait ends as soon as the device listens.
    if not started_server.wait_until(listening, 60, 0.2):
        raise walk_failed("the fake device did not listen")
    return log_path, port


def pnp_state(walk, extension):
    """What the phone list shows in the plug-and-play column of the
    extension's row."""
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#phone_table tbody tr"):
        if row.find_element(By.CSS_SELECTOR, "td.account").text == extension:
            return row.find_element(By.CSS_SELECTOR, "td.pnp").text
    raise walk_failed("the phone list has no row for %s" % extension)


def step_remote_setup(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    extension = context.phones[0][0]
    log_path, port = started_device(context)
    device = "http://127.0.0.2:%d" % port
    walk.open("dom_phones.htm", LEVEL)
    before = pnp_state(walk, extension)
    by_id(walk, "to_remote_setup").click()
    # The extension choice is filled from the system's list: only this
    # domain's extensions.
    if not started_server.wait_until(lambda: len(Select(by_id(walk, "setup_extension")).options) > 0, 10, 0.2):
        raise walk_failed("the set-up offers no extension")
    offered = sorted(option.text.split()[0] for option in Select(by_id(walk, "setup_extension")).options)
    if offered != sorted(number for number, _ in context.phones):
        raise walk_failed("the set-up offers %r" % offered)
    Select(by_id(walk, "setup_vendor")).select_by_value("Polycom")
    fill(walk, "setup_mac", SET_UP_MAC)
    fill(walk, "setup_ip", "127.0.0.2")
    Select(by_id(walk, "setup_extension")).select_by_value(
        [o.get_attribute("value") for o in Select(by_id(walk, "setup_extension")).options
         if o.text.split()[0] == extension][0])
    fill(walk, "setup_url", device + "/form-submit")
    fill(walk, "setup_body", "reg.1.address=%s&reg.1.server.1.address=%s" % (extension, context.domain))
    fill(walk, "setup_url2", device + "/form-submit/Reboot")
    fill(walk, "setup_user", DEVICE_LOGIN[0])
    fill(walk, "setup_password", DEVICE_LOGIN[1])
    walk.shoot("remote_setup_form")
    by_id(walk, "send_setup").click()
    if not started_server.wait_until(lambda: not by_id(walk, "setup_outcome").get_attribute("hidden"), 20, 0.2):
        raise walk_failed("the set-up showed no outcome")
    outcome = element_text(walk, "setup_outcome")
    if extension not in outcome or SET_UP_MAC not in outcome:
        raise walk_failed("the outcome reads %r" % outcome)
    if value_of(walk, "setup_password") != "" or DEVICE_LOGIN[1] in walk.driver.page_source:
        raise walk_failed("the device's password stayed in the page")
    walk.shoot("remote_setup_sent")

    # The device sees the login and the form, then the follow-up request.
    login = "Basic " + base64.b64encode(("%s:%s" % DEVICE_LOGIN).encode()).decode()
    if not started_server.wait_until(lambda: len(device_requests(log_path)) >= 2, 20, 0.2):
        raise walk_failed("the device saw %r" % device_requests(log_path))
    first, second = device_requests(log_path)[:2]
    if (first["method"], first["path"], first["authorization"]) != ("POST", "/form-submit", login) or \
            not first["body"].startswith("reg.1.address=%s&" % extension):
        raise walk_failed("the device's first request was %r" % first)
    if (second["method"], second["path"], second["authorization"]) != ("POST", "/form-submit/Reboot", login):
        raise walk_failed("the device's follow-up request was %r" % second)

    # A read of the device's status page: its answer comes back to the page.
    fill(walk, "setup_url", device + "/status")
    fill(walk, "setup_body", "GET")
    fill(walk, "setup_url2", "")
    Select(by_id(walk, "setup_vendor")).select_by_value("Cisco-SPA")
    by_id(walk, "send_setup").click()
    if not started_server.wait_until(lambda: element_text(walk, "setup_answer") == "device-status", 20, 0.2):
        raise walk_failed("the page shows the device's answer as %r" % element_text(walk, "setup_answer"))
    if device_requests(log_path)[-1]["path"] != "/status":
        raise walk_failed("the device's last request was %r" % device_requests(log_path)[-1])
    walk.shoot("remote_setup_answer")

    # A gateway told GET only has its page read: a GET as typed, its
    # answer shown, no trunk made.
    seen = len(device_requests(log_path))
    Select(by_id(walk, "setup_vendor")).select_by_value("Patton")
    by_id(walk, "send_setup").click()
    if not started_server.wait_until(lambda: len(device_requests(log_path)) > seen and
                                     "answered" in element_text(walk, "setup_outcome"), 20, 0.2):
        raise walk_failed("the gateway's read brought %r, the page says %r" % (
            device_requests(log_path)[seen:], element_text(walk, "setup_outcome")))
    read = device_requests(log_path)[seen]
    if (read["method"], read["path"], read.get("body", "")) != ("GET", "/status", ""):
        raise walk_failed("the gateway's read was %r" % read)
    if "trunk" in element_text(walk, "setup_outcome"):
        raise walk_failed("the gateway's read tells of a trunk: %r" % element_text(walk, "setup_outcome"))
    admin_walk.page_lacks(walk, "dom_trunks.htm", LEVEL, "trunk_table", "Patton-")
    walk.open("dom_phones.htm", LEVEL)

    # The phone is bound to the extension (its MAC as the system keeps MACs)
    # and waits for plug and play.
    bound = SET_UP_MAC.replace(":", "")
    listed = page_shows(walk, "dom_phones.htm", LEVEL, "phone_table", [bound])
    row = [r for r in walk.driver.find_elements(By.CSS_SELECTOR, "#phone_table tbody tr") if bound in r.text][0]
    if row.find_element(By.CSS_SELECTOR, "td.account").text != extension:
        raise walk_failed("the MAC went to another extension: %r" % listed)
    if pnp_state(walk, extension) != "Open" or before == "Open":
        raise walk_failed("plug and play of %s went from %r to %r" % (extension, before, pnp_state(walk, extension)))
    context.phone_pages.append(("dom_phones.htm#remote_setup", "remote_setup"))
    return "the device got %s %s and %s %s with its login, its status page shown; %s bound to %s" % (
        first["method"], first["path"], second["method"], second["path"], SET_UP_MAC, extension)


def admin_names(walk):
    from selenium.webdriver.common.by import By
    return sorted(field.get_attribute("value")
                  for field in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_admin_table input[name^=admin_name]")
                  if field.get_attribute("value"))


def step_administrators(walk, context):
    walk.open("dom_settings.htm", LEVEL)
    if admin_names(walk) != [admin_walk.DOMAIN_ADMIN[0]]:
        raise walk_failed("the domain's administrators are listed as %r" % admin_names(walk))
    fill(walk, "new_admin_name", "deputy")
    fill(walk, "new_admin_pass", "Deputy-Pw-58")
    fill(walk, "new_admin_email", "deputy@example.test")
    send_and_wait(walk, by_id(walk, "save_domain_admins"))
    walk.inspect(LEVEL)
    walk.open("dom_settings.htm", LEVEL)
    if admin_names(walk) != sorted([admin_walk.DOMAIN_ADMIN[0], "deputy"]):
        raise walk_failed("after adding, the administrators are %r" % admin_names(walk))
    if "Deputy-Pw-58" in walk.driver.page_source or "walk-domain-Pw7" in walk.driver.page_source:
        raise walk_failed("an administrator's password is shown")
    if by_id(walk, "admins_kept_elsewhere").is_displayed():
        raise walk_failed("the system administrator is told the list is kept elsewhere")
    walk.driver.get(walk.base + "/dom_settings.htm#administrators")
    walk.shoot("administrators")
    context.phone_pages.append(("dom_settings.htm#administrators", "administrators"))

    # The domain's own administrator: no list to change, no remote set-up,
    # but the domain's phone parameters are his.
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", "deputy", "Deputy-Pw-58", admin_walk.start_page(walk))
    try:
        walk.open("dom_settings.htm", "domain_admin")
        if walk.driver.find_elements("id", "domain_admin_form") or "walk-domain" in walk.driver.page_source:
            raise walk_failed("the domain's administrator may change the administrators")
        told = element_text(walk, "admins_kept_elsewhere")
        if "deputy" not in told:
            raise walk_failed("the domain's administrator is told %r" % told)
        walk.driver.get(walk.base + "/dom_settings.htm#administrators")
        walk.shoot("domain_admin_administrators")
        walk.open("dom_phones.htm", "domain_admin")
        if walk.driver.find_elements("id", "setup_form") or walk.driver.find_elements("id", "vendor_parameter_form"):
            raise walk_failed("the domain's administrator is offered the system's provisioning tools")
        fill(walk, "prov_user", "frontdesk")
        send_and_wait(walk, by_id(walk, "save_provisioning"))
        walk.inspect("domain_admin")
        walk.open("dom_phones.htm", "domain_admin")
        if value_of(walk, "prov_user") != "frontdesk" or value_of(walk, "prov_dp") != "row":
            raise walk_failed("the domain administrator's save left %r, %r" % (value_of(walk, "prov_user"),
                                                                              value_of(walk, "prov_dp")))
        walk.shoot("domain_admin_phones")
    finally:
        walk.sign_out("domain_admin")
    status = fetch_status(context, PHONE_MAC + ".cfg", (context.phones[1][0], PROV_PASSWORD))
    if status != 200:
        raise walk_failed("after the domain administrator's save the phone's password failed (%d)" % status)
    return "administrators %s listed, deputy added; the domain's administrator sees %r" % (
        ", ".join(admin_names_after(context)), told)


def admin_names_after(context):
    return [admin["name"] for admin in
            admin_walk.rest_request(context, "GET", "/rest/domain/%s/config" % context.domain)["admins"]]


if __name__ == "__main__":
    feature_walk.main("provisioning", [
        ("provisioning parameters", step_parameters),
        ("remote set-up", step_remote_setup),
        ("administrators", step_administrators),
    ])
