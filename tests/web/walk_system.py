#!/usr/bin/env python3
"""The system set up from its pages by the super administrator: an account
made and its number refused when given again, one setting of each group of
the settings page changed (each save told once) and seen kept after the
server starts again, a refused value told beside its field, an access-list
entry added and deleted, a domain administrator made, edited and another
deleted on the administrators page, the new one signing in and seeing only
its domain, and a raised log level bringing new lines into the log view.

Usage: walk_system.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import http.client

import admin_walk
import feature_walk
from feature_walk import by_id, choose, value_of
import started_server
from admin_walk import click, fill, page_lacks, page_shows, send_and_wait, walk_failed

LEVEL = "admin"
# One setting of each group: (form, field, new value); none of them touches
# the ports the walk talks to.
CHANGES = [
    ("ports", "port_end", "60000"),
    ("sip", "max_expires", "600"),
    ("media", "packet_size", "30"),
    ("security", "blacklist_attempts", "12"),
    ("mail", "email_from", "pbx@walk.test"),
    ("logging", "log_keep", "5"),
    ("time", "ntp_host", "time.walk.test"),
    ("snmp", "ip_snmp_community", "walk-community"),
    ("ldap", "ldap_size_limit", "500"),
    ("provisioning", "pnp_duration", "45"),
    ("web", "http_rate", "7"),
]
NEW_ADMIN = ("walkadm", "Walk-Adm-Pw9")
SPARE_ADMIN = ("spareadm", "Spare-Adm-Pw9")
ACCESS = ("10.9.8.0", "24", "walk entry")
NEW_ACCOUNT = "4711"


def settings_kept(walk, changes):
    walk.open("reg_settings.htm", LEVEL)
    wrong = ["%s=%r" % (field, value_of(walk, field)) for _, field, value in changes if value_of(walk, field) != value]
    if wrong:
        raise walk_failed("the settings page shows " + ", ".join(wrong))


def step_settings(walk, context):
    context.phone_pages.append(("reg_settings.htm", "settings"))
    for group, field, value in CHANGES:
        walk.open("reg_settings.htm", LEVEL)
        fill(walk, field, value)
        send_and_wait(walk, by_id(walk, "save_" + group))
        if value_of(walk, field) != value:
            raise walk_failed("after saving %s the page shows %s=%r" % (group, field, value_of(walk, field)))
        if admin_walk.element_text(walk, "write_done") != "Saved.":
            raise walk_failed("saving %s says %r" % (group, admin_walk.element_text(walk, "write_done")))
        if group == "ports":
            # Told once: a reload shows the page alone and posts nothing again.
            walk.shoot("settings_saved_notice")
            walk.driver.refresh()
            walk.inspect(LEVEL)
            if admin_walk.element_text(walk, "write_done"):
                raise walk_failed("a reload after saving %s tells the save again" % group)
    walk.shoot("settings_saved")
    # A port out of range is refused beside its field, under the page's
    # label; the rest of its form is kept.
    walk.open("reg_settings.htm", LEVEL)
    udp_port = value_of(walk, "ip_sip_udp_port")
    fill(walk, "ip_sip_udp_port", "70000")
    fill(walk, "ip_manual_ip1", "192.0.2.10")
    send_and_wait(walk, by_id(walk, "save_ports"))
    walk.inspect(LEVEL)
    walk.shoot("settings_refused")
    note = admin_walk.element_text(walk, "write_refused")
    beside = admin_walk.element_text(walk, "refused_ip_sip_udp_port")
    label = admin_walk.element_text(walk, "lng-ip_sip_udp_port") or "SIP port (UDP)"
    if not note.startswith(label) or "1 to 65535" not in beside or "ip_sip_udp_port" in note + beside:
        raise walk_failed("the refused port is told as %r, beside its field %r" % (note, beside))
    field = by_id(walk, "ip_sip_udp_port")
    following = walk.driver.execute_script("return arguments[0].nextElementSibling;", field)
    if following is None or following.get_attribute("id") != "refused_ip_sip_udp_port":
        raise walk_failed("the refusal is not right after the refused field")
    # The value typed is shown again to be mended; the other field was saved.
    if value_of(walk, "ip_sip_udp_port") != "70000" or value_of(walk, "ip_manual_ip1") != "192.0.2.10":
        raise walk_failed("the refused form shows %r / %r" % (value_of(walk, "ip_sip_udp_port"),
                                                              value_of(walk, "ip_manual_ip1")))
    walk.open("reg_settings.htm", LEVEL)
    if admin_walk.element_text(walk, "write_refused") or admin_walk.element_text(walk, "refused_ip_sip_udp_port"):
        raise walk_failed("the refusal is shown again on the next visit")
    if value_of(walk, "ip_sip_udp_port") != udp_port:
        raise walk_failed("the refused port was stored: %r" % value_of(walk, "ip_sip_udp_port"))
    # Started again, the server keeps every change.
    context.server.stop()
    if not context.server.start():
        raise walk_failed("the server did not start again")
    context.signed_in.pop(walk.kind, None)
    admin_walk.signed_in_as_admin(walk, context)
    settings_kept(walk, CHANGES + [("ports", "ip_manual_ip1", "192.0.2.10")])
    admin_walk.enter_domain(walk, context)
    return ("one setting of each of %d groups saved (told once) and kept after a restart; a port of 70000 refused "
            "beside its field" % len(CHANGES))


def access_row(walk):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#access_table tbody tr"):
        if row.text.startswith("%s/%s" % ACCESS[:2]):
            return row
    return None


def told_after(walk, field_id, told_id, wanted):
    """The element told_id comes right after the field and says wanted."""
    field = by_id(walk, field_id)
    following = walk.driver.execute_script("return arguments[0].nextElementSibling;", field)
    if following is None or following.get_attribute("id") != told_id:
        raise walk_failed("nothing is told right after %s" % field_id)
    if not started_server.wait_until(lambda: wanted in (following.text or ""), 20, 0.2):
        raise walk_failed("after %s the page tells %r, not %r" % (field_id, following.text, wanted))
    return following.text


def step_refusals_beside_their_fields(walk, context):
    """A bad domain name, a domain that exists and an address the access
    list cannot take are each refused with words right after their field."""
    told = []
    for name, wanted in (("bad name!", "not a valid domain name"), (context.domain, "exists already")):
        walk.open("reg_domains.htm", LEVEL)
        fill(walk, "domain_name", name)
        by_id(walk, "create_domain").click()
        told.append(told_after(walk, "domain_name", "new_result", wanted))
    walk.shoot("domain_refused")
    walk.open("reg_access.htm", LEVEL)
    fill(walk, "access_ip", "300.1.2.3")
    send_and_wait(walk, by_id(walk, "add_access"))
    walk.inspect(LEVEL)
    told.append(told_after(walk, "access_ip", "refused_ip", "must be an IPv4 address"))
    walk.shoot("access_refused")
    if "300.1.2.3" in admin_walk.element_text(walk, "access_table"):
        raise walk_failed("the refused address was listed")
    return "told beside their fields: %s" % " | ".join(told)


def step_access(walk, context):
    from selenium.webdriver.common.by import By
    walk.open("reg_access.htm", LEVEL)
    fill(walk, "access_ip", ACCESS[0])
    fill(walk, "access_netmask", ACCESS[1])
    choose(walk, "access_type", "false")
    fill(walk, "access_comment", ACCESS[2])
    send_and_wait(walk, by_id(walk, "add_access"))
    shown = page_shows(walk, "reg_access.htm", LEVEL, "access_table", ["%s/%s" % ACCESS[:2], ACCESS[2]])
    walk.shoot("access_added")
    row = access_row(walk)
    if row is None:
        raise walk_failed("no row of %s: %r" % (ACCESS[0], shown))
    # The delete asks first, as every delete does.
    admin_walk.agree_and_wait(
        walk, row.find_element(By.CSS_SELECTOR, "form.post_control [type=image], form.post_control button"))
    page_lacks(walk, "reg_access.htm", LEVEL, "access_table", "%s/%s" % ACCESS[:2])
    return "entry %s/%s added (shown refused, with its note) and deleted" % ACCESS[:2]


def admin_row_number(walk, name):
    from selenium.webdriver.common.by import By
    for field in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_admin_table input[name^=admin_name]"):
        if field.get_attribute("value") == name and field.get_attribute("id").startswith("admin_name"):
            return field.get_attribute("id")[len("admin_name"):]
    return None


def add_admin(walk, name, password, email):
    walk.open("reg_admins.htm", LEVEL)
    fill(walk, "new_admin_name", name)
    fill(walk, "new_admin_pass", password)
    fill(walk, "new_admin_email", email)
    send_and_wait(walk, by_id(walk, "save_domain_admins"))
    walk.open("reg_admins.htm", LEVEL)
    if admin_row_number(walk, name) is None:
        raise walk_failed("the administrator %s is not listed" % name)


def step_admins(walk, context):
    context.phone_pages.append(("reg_admins.htm", "administrators"))
    walk.open("reg_admins.htm", LEVEL)
    if context.domain not in admin_walk.element_text(walk, "admin_domain_name"):
        raise walk_failed("the administrators page is not on %s" % context.domain)
    add_admin(walk, NEW_ADMIN[0], NEW_ADMIN[1], "first@walk.test")
    add_admin(walk, SPARE_ADMIN[0], SPARE_ADMIN[1], "spare@walk.test")
    # Edit: a new e-mail address, the password kept.
    number = admin_row_number(walk, NEW_ADMIN[0])
    fill(walk, "admin_email" + number, "walkadm@walk.test")
    send_and_wait(walk, by_id(walk, "save_domain_admins"))
    walk.open("reg_admins.htm", LEVEL)
    number = admin_row_number(walk, NEW_ADMIN[0])
    if value_of(walk, "admin_email" + number) != "walkadm@walk.test":
        raise walk_failed("the edited e-mail is %r" % value_of(walk, "admin_email" + number))
    walk.shoot("admins_listed")
    send_and_wait(walk, by_id(walk, "admin_delete" + admin_row_number(walk, SPARE_ADMIN[0])))
    walk.open("reg_admins.htm", LEVEL)
    if admin_row_number(walk, SPARE_ADMIN[0]) is not None or admin_row_number(walk, admin_walk.DOMAIN_ADMIN[0]) is None:
        raise walk_failed("deleting %s left the list wrong" % SPARE_ADMIN[0])
    # The new administrator signs in to the domain and sees only it.
    admin_walk.sign_out_of_admin(walk, context)
    landing = walk.sign_in("domain_admin", NEW_ADMIN[0], NEW_ADMIN[1], admin_walk.start_page(walk))
    if not landing.startswith("dom_"):
        raise walk_failed("the domain administrator landed on " + landing)
    status, _, body = context.server.get("/reg_domains.htm", cookie=walk.session_cookie(), host=context.domain)
    if status == 200 or b"domain_table" in body:
        raise walk_failed("the domain administrator reached the domain list (%d)" % status)
    walk.open("dom_index.htm", "domain_admin")
    if context.domain not in walk.driver.page_source:
        raise walk_failed("the domain administrator's pages do not name %s" % context.domain)
    walk.sign_out("domain_admin")
    admin_walk.enter_domain(walk, context)
    return "%s made, edited and signed in to %s only; %s deleted" % (NEW_ADMIN[0], context.domain, SPARE_ADMIN[0])


def closed_connections(context, count):
    """Web connections opened and closed: the web server notes each at its
    detailed levels."""
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", context.server.http_port, timeout=10)
        try:
            connection.request("GET", "/welcome.htm", headers={"Host": context.domain, "Connection": "close"})
            connection.getresponse().read()
        finally:
            connection.close()


def marked_lines(walk, marker):
    walk.open("reg_log.htm", LEVEL)
    return {line for line in admin_walk.element_text(walk, "log_lines").splitlines() if marker in line}


def step_log_level(walk, context):
    # Closed web connections are noted at the web server's detailed levels
    # only (the start-up writes a few before its levels are read).
    marker = "Delete HTTP connection"
    # The walk's server starts with detailed logging: the level goes down
    # from the page first.
    walk.open("reg_settings.htm", LEVEL)
    choose(walk, "log_event_webserver", "5")
    send_and_wait(walk, by_id(walk, "save_logging"))
    before = marked_lines(walk, marker)
    closed_connections(context, 3)
    if marked_lines(walk, marker) - before:
        raise walk_failed("the log shows new connection lines before the level was raised")
    walk.open("reg_settings.htm", LEVEL)
    choose(walk, "log_event_webserver", "9")
    send_and_wait(walk, by_id(walk, "save_logging"))
    if value_of(walk, "log_event_webserver") != "9":
        raise walk_failed("the web server's log level shows %r" % value_of(walk, "log_event_webserver"))

    def noted():
        closed_connections(context, 2)
        return bool(marked_lines(walk, marker) - before)

    if not started_server.wait_until(noted, 20, 0.5):
        raise walk_failed("no new connection lines in the log view after the level was raised")
    walk.shoot("log_raised")
    context.phone_pages.append(("reg_access.htm", "access"))
    context.phone_pages.append(("reg_log.htm", "log"))
    return "the web server at level 9 brings new connection lines into the log view"


def step_account_number(walk, context):
    """A new account is named when made; its number given again is refused
    beside the number field, with the number typed still in it."""
    level = admin_walk.enter_domain(walk, context)
    walk.open("dom_accounts.htm", level)
    fill(walk, "account_ext", NEW_ACCOUNT)
    send_and_wait(walk, by_id(walk, "create_account"))
    walk.inspect(level)
    made = admin_walk.element_text(walk, "write_done")
    if made != "The account %s was created." % NEW_ACCOUNT:
        raise walk_failed("making account %s says %r" % (NEW_ACCOUNT, made))
    fill(walk, "account_ext", NEW_ACCOUNT)
    send_and_wait(walk, by_id(walk, "create_account"))
    walk.inspect(level)
    walk.shoot("account_number_taken")
    beside = admin_walk.element_text(walk, "refused_account_ext")
    if "taken" not in beside or "account_ext" in beside + admin_walk.element_text(walk, "write_refused"):
        raise walk_failed("a number given twice is told as %r" % beside)
    if value_of(walk, "account_ext") != NEW_ACCOUNT:
        raise walk_failed("the refused number field holds %r" % value_of(walk, "account_ext"))
    return "account %s made and named; given again, refused beside its field: %r" % (NEW_ACCOUNT, beside)


feature_walk.main("system", [
    ("an account number given twice is refused beside its field", step_account_number),
    ("settings of each group kept after a restart", step_settings),
    ("refusals told beside their fields", step_refusals_beside_their_fields),
    ("access list entry added and deleted", step_access),
    ("domain administrator made, edited, signed in; another deleted", step_admins),
    ("a raised log level shows new lines", step_log_level),
])
