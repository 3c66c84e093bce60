#!/usr/bin/env python3
"""The actions on accounts and on the system, used from their pages: an
extension disabled on the Accounts page no longer registers and registers
again once enabled; registrations cleared from the list and from the
account page leave the registration lists empty; a phone (sipp, registered
as the extension) receives the check-sync NOTIFY of the account page's
reboot control and of the list's re-sync and reboot; the test mail of the
Settings page and the welcome mail of the list and of the account page
reach an SMTP sink addressed as they should be, and are refused on the page
while they have nowhere to go; the restart of the Backup page, asked first,
ends the server with the reboot of its host (the server runs as the first
process of a PID namespace of its own, whose reboot ends only it) after
writing its data, and the server started again keeps what was saved.

Usage: walk_account_actions.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import base64
import email
import email.policy
import json
import os
import re
import shutil
import signal
import subprocess
import sys

import admin_walk
import feature_walk
import started_server
from admin_walk import element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, choose
from started_server import wait_until

LEVEL = "admin"
SMTP_PORT = 2525
SMTP_SINK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support", "smtp_sink.py")
# An extension with an e-mail address, made for the welcome mails.
MAILED = ("202", "walk-202-Pw7", "walk202@walk.test")
NOTICES_TO = "ops@walk.test"


def need(program):
    if shutil.which(program) is None:
        started_server.missing_peer(program + " is missing")


def sip_answers(trace):
    """The status codes of the answers in a sipp message trace, in order."""
    return [int(code) for code in re.findall(r"^SIP/2\.0 (\d{3})", trace, re.M)]


def register(context, extension, password, port, expires=300, contact_port=None):
    """sipp registers as the extension, with its own address as contact or
    the contact port given; (taken, the answers' codes, the trace's
    tail)."""
    scenario = os.path.join(context.folder, "register_%d_%s.xml" % (expires, contact_port))
    text = feature_walk.register_scenario(context.domain, expires)
    if contact_port:
        text = text.replace("Contact: <sip:[service]@[local_ip]:[local_port]>",
                            "Contact: <sip:[service]@[local_ip]:%d>" % contact_port)
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(text)
    messages = os.path.join(context.folder, "register_%s_%d.txt" % (extension, port))
    if os.path.exists(messages):
        os.remove(messages)
    result = subprocess.run(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-s", extension, "-au", extension, "-ap", password,
         "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-recv_timeout", "10000",
         "-timeout", "30", "-trace_msg", "-message_file", messages],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=context.folder, timeout=60)
    trace = ""
    if os.path.exists(messages):
        with open(messages, errors="replace") as f:
            trace = f.read()
    return result.returncode == 0, sip_answers(trace), trace[-2000:]


# The phone's side that takes the server's NOTIFY: the server sends it
# outside the registration's dialog, so it reaches the phone as a new
# request, which sipp answers as a server.
PHONE_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="phone waiting for check-sync">
  <recv request="NOTIFY"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]p[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
</scenario>
"""


class waiting_phone:
    """A phone registered as the extension (sipp registers with the contact
    of a sipp that waits for one NOTIFY there)."""

    def __init__(self, context, extension, password, port):
        self.messages = os.path.join(context.folder, "phone_%s_%d.txt" % (extension, port))
        scenario = os.path.join(context.folder, "phone.xml")
        with open(scenario, "w", encoding="utf-8") as f:
            f.write(PHONE_SCENARIO)
        self.process = subprocess.Popen(
            ["sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-timeout", "90",
             "-trace_msg", "-message_file", self.messages],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)
        context.peers["phone_%d" % port] = self.process
        taken, _, trace = register(context, extension, password, port + 1, contact_port=port)
        if not taken:
            raise walk_failed("%s did not register with the contact port %d: %s" % (extension, port, trace))

    def trace(self):
        if not os.path.exists(self.messages):
            return ""
        with open(self.messages, errors="replace") as f:
            return f.read()

    def notified_event(self, seconds=30):
        """The Event header of the NOTIFY the phone answered, once sipp has
        ended its scenario well."""
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            raise walk_failed("the phone got no NOTIFY: %s" % self.trace()[-1500:])
        if self.process.returncode != 0:
            raise walk_failed("the phone's scenario failed (%d): %s" % (self.process.returncode, self.trace()[-1500:]))
        found = re.search(r"^NOTIFY .*?^Event:\s*([^\r\n]*)", self.trace(), re.M | re.S)
        if not found:
            raise walk_failed("the phone's trace holds no NOTIFY with an event: %s" % self.trace()[-1500:])
        return found.group(1).strip()


def account_list(walk):
    walk.open("dom_accounts.htm", LEVEL)
    page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", ["200", "201"])


def ticked_action(walk, names, control):
    """Ticks the accounts' rows of the list (every row by the head's box
    when names is None) and presses the control below it; the notice the
    page shows next."""
    account_list(walk)
    if names is None:
        by_id(walk, "tick_all").click()
        names = []
    for name in names:
        box = by_id(walk, "tick_" + name)
        if not box.is_selected():
            box.click()
    send_and_wait(walk, by_id(walk, control))
    walk.inspect(LEVEL)
    return element_text(walk, "write_done") or element_text(walk, "write_refused")


def account_row(walk, name):
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#account_table tbody tr"):
        cells = row.find_elements(By.TAG_NAME, "td")
        if len(cells) > 1 and cells[1].text == name:
            return [cell.text for cell in cells]
    raise walk_failed("the account list has no row for %s" % name)


def account_page(walk, name):
    """The account's page, from its link in the list; its address."""
    from selenium.webdriver.common.by import By
    account_list(walk)
    walk.driver.find_element(By.LINK_TEXT, name).click()
    walk.inspect(LEVEL)
    return walk.page_name() + "?" + walk.driver.current_url.split("?", 1)[1]


def step_disable_enable(walk, context):
    need("sipp")
    extension, password = context.phones[1]
    taken, codes, trace = register(context, extension, password, 5110)
    if not taken:
        raise walk_failed("%s did not register before it was disabled: %s" % (extension, trace))
    # Nothing ticked: the page says so and nothing changes.
    said = ticked_action(walk, [], "disable_ticked")
    if "No row was ticked" not in said:
        raise walk_failed("disabling with no row ticked says %r" % said)
    said = ticked_action(walk, [extension], "disable_ticked")
    if said != "Saved.":
        raise walk_failed("disabling %s says %r" % (extension, said))
    walk.shoot("accounts_disabled")
    if account_row(walk, extension)[5] != "Disabled" or account_row(walk, "200")[5] != "":
        raise walk_failed("the list shows the states %r and %r" % (account_row(walk, extension), account_row(walk, "200")))
    context.phone_pages.append(("dom_accounts.htm", "accounts_one_disabled"))
    taken, refused_codes, trace = register(context, extension, password, 5112)
    if taken or 200 in refused_codes or not refused_codes:
        raise walk_failed("disabled %s was answered %r: %s" % (extension, refused_codes, trace))
    said = ticked_action(walk, [extension], "enable_ticked")
    if said != "Saved." or account_row(walk, extension)[5] != "":
        raise walk_failed("enabling %s says %r, its row %r" % (extension, said, account_row(walk, extension)))
    taken, codes, trace = register(context, extension, password, 5114)
    if not taken:
        raise walk_failed("%s did not register once enabled again: %s" % (extension, trace))
    return "%s registered, was disabled from the list (REGISTER answered %s), enabled and registered again" % (
        extension, "/".join(str(code) for code in refused_codes))


def registration_list(walk):
    walk.open("dom_registrations.htm", LEVEL)
    return element_text(walk, "registration_table") if by_id(walk, "registration_table").is_displayed() else ""


def step_clear_registrations(walk, context):
    need("sipp")
    for (extension, password), port in zip(context.phones, (5120, 5122)):
        taken, _, trace = register(context, extension, password, port)
        if not taken:
            raise walk_failed("%s did not register: %s" % (extension, trace))
    page_shows(walk, "dom_registrations.htm", LEVEL, "registration_table", ["200", "201", "127.0.0.1:5122"])
    said = ticked_action(walk, ["200"], "clear_reg_ticked")
    if said != "Cleared.":
        raise walk_failed("clearing 200's registrations from the list says %r" % said)
    if not wait_until(lambda: "127.0.0.1:5120" not in registration_list(walk) and
                      "127.0.0.1:5122" in registration_list(walk), 20, 0.5):
        raise walk_failed("after clearing 200 the registrations page shows %r" % registration_list(walk))
    walk.shoot("registrations_200_cleared")
    # 201's own page: its phone is listed until its clear control is pressed.
    address = account_page(walk, "201")
    page_shows(walk, address, LEVEL, "registration_table", ["127.0.0.1:5122"])
    if not by_id(walk, "devices_empty").get_attribute("hidden"):
        raise walk_failed("201's page says it has no phone while one is registered")
    send_and_wait(walk, by_id(walk, "clear_registrations_button"))
    walk.inspect(LEVEL)
    said = element_text(walk, "write_done")
    if said != "Cleared.":
        raise walk_failed("clearing 201's registrations says %r" % said)
    if not by_id(walk, "devices_empty").is_displayed() or element_text(walk, "num_regs") != "0":
        raise walk_failed("201's page still lists a phone: %r" % element_text(walk, "registration_table"))
    walk.shoot("account_registrations_cleared")
    if not wait_until(lambda: registration_list(walk) == "" and by_id(walk, "registration_empty").is_displayed(),
                      20, 0.5):
        raise walk_failed("the registrations page still shows %r" % registration_list(walk))
    return "200's registration cleared from the list, 201's from its page; the registrations page is empty"


def reboot_control(walk):
    from selenium.webdriver.common.by import By
    found = walk.driver.find_elements(
        By.XPATH, "//table[@id='reg_table']//form[input[@name='checksync']]//*[@type='submit' or self::button]")
    if len(found) != 1:
        raise walk_failed("201's page shows %d reboot controls for its one phone" % len(found))
    return found[0]


def step_check_sync(walk, context):
    need("sipp")
    extension, password = context.phones[1]
    ticked = [
        ("account page", None, "check-sync;reboot=true", "Sent."),
        ("list re-sync", "resync_ticked", "check-sync;reboot=false", "Sent."),
        ("list reboot", "reboot_ticked", "check-sync;reboot=true", "Sent."),
    ]
    notes = []
    for (where, control, wanted, word), port in zip(ticked, (5130, 5140, 5150)):
        # Only the waiting phone is registered, so no NOTIFY goes to the
        # ports of the phones before it.
        walk.open("dom_accounts.htm", LEVEL)
        ticked_action(walk, [extension], "clear_reg_ticked")
        phone = waiting_phone(context, extension, password, port)
        if control is None:
            address = account_page(walk, extension)
            page_shows(walk, address, LEVEL, "registration_table", ["127.0.0.1:%d" % (port + 1)])
            walk.shoot("account_phone_registered")
            send_and_wait(walk, reboot_control(walk))
            walk.inspect(LEVEL)
            said = element_text(walk, "write_done")
        else:
            said = ticked_action(walk, [extension], control)
        if said != word:
            raise walk_failed("%s says %r" % (where, said))
        event = phone.notified_event()
        if event != wanted:
            raise walk_failed("%s sent the phone the event %r, not %r" % (where, event, wanted))
        notes.append("%s: %s" % (where, event))
    return "the phone registered as %s got NOTIFY %s" % (extension, ", ".join(notes))


class smtp_sink:
    def __init__(self, context):
        self.out = os.path.join(context.folder, "mails.jsonl")
        self.process = subprocess.Popen(["/usr/bin/python3", SMTP_SINK, str(SMTP_PORT), self.out],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        context.peers["smtp"] = self.process
        if self.process.stdout.readline().strip() != "ready":
            raise walk_failed("the SMTP sink did not start")

    def mails(self):
        """(recipients, subject, message) of each mail received."""
        if not os.path.exists(self.out):
            return []
        found = []
        with open(self.out, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if "data" not in entry:
                    continue
                message = email.message_from_bytes(base64.b64decode(entry["data"]), policy=email.policy.default)
                found.append((entry["rcpt"], str(message["Subject"] or ""), message))
        return found

    def mail_to(self, recipient, after, seconds=30):
        """The first mail to the recipient after the first "after" mails."""
        got = []

        def arrived():
            got[:] = [mail for mail in self.mails()[after:] if recipient in mail[0]]
            return bool(got)

        if not wait_until(arrived, seconds, 0.2):
            raise walk_failed("no mail reached %s; the sink holds %r" % (
                recipient, [(rcpt, subject) for rcpt, subject, _ in self.mails()]))
        return got[0]


def save_mail_settings(walk, recipients):
    walk.open("reg_settings.htm", LEVEL)
    fill(walk, "email_smtp", "127.0.0.1:%d" % SMTP_PORT)
    fill(walk, "email_from", "pbx@walk.test")
    choose(walk, "smtp_starttls", "false")
    # The domain's mails (the welcome mail) go out with these settings.
    choose(walk, "email_global", "true")
    fill(walk, "email_list_performance", recipients)
    send_and_wait(walk, by_id(walk, "save_mail"))
    walk.inspect(LEVEL)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("saving the mail settings says %r" % element_text(walk, "write_done"))


def send_test_mail(walk):
    walk.open("reg_settings.htm", LEVEL)
    send_and_wait(walk, by_id(walk, "send_test_mail"))
    walk.inspect(LEVEL)
    return element_text(walk, "write_done"), element_text(walk, "write_refused")


def step_test_mail(walk, context):
    sink = context.sink = smtp_sink(context)
    save_mail_settings(walk, "")
    done, refused = send_test_mail(walk)
    if done or "enter and save the address the test mail goes to" not in refused:
        raise walk_failed("the test mail without a recipient says %r / %r" % (done, refused))
    walk.shoot("test_mail_refused")
    save_mail_settings(walk, NOTICES_TO)
    done, refused = send_test_mail(walk)
    if done != "Sent." or refused:
        raise walk_failed("the test mail says %r / %r" % (done, refused))
    walk.shoot("test_mail_sent")
    context.phone_pages.append(("reg_settings.htm", "settings_mail"))
    recipients, subject, message = sink.mail_to(NOTICES_TO, 0)
    if recipients != [NOTICES_TO] or "Test" not in subject or "This is a test email." not in \
            message.get_body(("plain",)).get_content():
        raise walk_failed("the test mail went to %r as %r: %s" % (recipients, subject, message.as_string()[:800]))
    return "the test mail was refused while no recipient was set, then reached %s as %r" % (NOTICES_TO, subject)


def step_welcome_mail(walk, context):
    sink = context.sink
    extension, password, address = MAILED
    answer = admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % context.domain, {
        "type": "extensions", "account_ext": extension, "password": password, "email": address})
    if not isinstance(answer, dict):
        raise walk_failed("extension %s was not made: %r" % (extension, answer))
    # An extension without an address: refused on its page, nothing sent.
    before = len(sink.mails())
    account_page(walk, "201")
    send_and_wait(walk, by_id(walk, "welcome_mail_button"))
    walk.inspect(LEVEL)
    refused = element_text(walk, "write_refused")
    if "no e-mail address" not in refused or element_text(walk, "write_done"):
        raise walk_failed("201's welcome mail without an address says %r" % refused)
    walk.shoot("welcome_mail_refused")
    # From the list, every account ticked: only 202 has an address, and the
    # page names the two that got none.
    said = ticked_action(walk, None, "welcome_ticked")
    if "No welcome mail was sent to 200, 201: no e-mail address is set" not in said or \
            "The other ticked accounts were sent theirs." not in said or element_text(walk, "write_done"):
        raise walk_failed("the list's welcome mail says %r" % said)
    recipients, subject, _ = sink.mail_to(address, before)
    if recipients != [address]:
        raise walk_failed("the list's welcome mail went to %r" % recipients)
    # From 202's own page.
    after_list = len(sink.mails())
    account_page(walk, extension)
    send_and_wait(walk, by_id(walk, "welcome_mail_button"))
    walk.inspect(LEVEL)
    if element_text(walk, "write_done") != "Sent.":
        raise walk_failed("202's welcome mail says %r" % element_text(walk, "write_done"))
    walk.shoot("welcome_mail_sent")
    recipients, subject, message = sink.mail_to(address, after_list)
    if recipients != [address]:
        raise walk_failed("202's welcome mail went to %r" % recipients)
    others = [rcpt for rcpt, _, _ in sink.mails()[before:] if rcpt != [address]]
    if others:
        raise walk_failed("welcome mails also went to %r" % others)
    if password in message.as_string():
        raise walk_failed("the welcome mail holds the phone password")
    return "welcome mails to %s from the list (every row ticked) and from its page (%r); none for 200 and 201, " \
           "which have no address" % (
        address, subject)


def pid_namespace_child(process):
    """The server process unshare started, once it runs in a PID namespace
    other than the walk's; None until then."""
    try:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
            children = f.read().split()
        if not children:
            return None
        child = int(children[0])
        if os.readlink("/proc/%d/ns/pid" % child) == os.readlink("/proc/self/ns/pid"):
            return None
        return child
    except (OSError, ValueError):
        return None


def start_again(server, wrapper=()):
    """Starts the server again on its directory (the log is appended to);
    True once its new start logged that it runs and its web port listens."""
    runs_before = server.log_text().count("The server is running")
    with open(server.log, "ab") as log:
        server.process = subprocess.Popen(list(wrapper) + [server.binary, "--no-daemon", "--dir", server.directory],
                                          stdout=log, stderr=log, start_new_session=True)
    return wait_until(lambda: server.process.poll() is None and
                      server.log_text().count("The server is running") > runs_before and server.listening(), 30, 0.1)


def sign_in_again(walk, context):
    context.signed_in.pop(walk.kind, None)
    admin_walk.signed_in_as_admin(walk, context)


def step_restart(walk, context):
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    need("unshare")
    server = context.server
    # Something saved just before the restart, to be found after it.
    save_mail_settings(walk, NOTICES_TO)
    # The restart reboots the host: the server runs as the first process of
    # a PID namespace of its own, where a reboot ends that namespace alone.
    server.stop()
    if not start_again(server, ["unshare", "--pid", "--kill-child"]):
        raise walk_failed("the server did not start in a PID namespace: %s" % server.log_text()[-2000:])
    inner = pid_namespace_child(server.process)
    if inner is None:
        raise walk_failed("the server does not run in a PID namespace of its own; the restart is not pressed")
    sign_in_again(walk, context)
    walk.open("reg_backup.htm", LEVEL)
    context.phone_pages.append(("reg_backup.htm", "backup_restart"))
    # Asked first: declined, nothing happens.
    by_id(walk, "restart_system").click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    question = walk.driver.switch_to.alert.text
    walk.driver.switch_to.alert.dismiss()
    if "Reboot the host machine now" not in question:
        raise walk_failed("the restart asks %r" % question)
    if server.process.poll() is not None or "will be rebooted" in server.log_text():
        raise walk_failed("a declined restart restarted the server")
    walk.shoot("restart_page")
    # Accepted: the notice in the log, the data written, the host's reboot
    # (here the namespace's, which unshare reports as a hang-up).
    by_id(walk, "restart_system").click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    walk.driver.switch_to.alert.accept()
    try:
        server.process.wait(60)
    except subprocess.TimeoutExpired:
        raise walk_failed("the server did not end within a minute of the restart: %s" % server.log_text()[-2000:])
    log = server.log_text()
    for line in ("The PBX will be rebooted in 10 seconds...", "Writing all the unsaved data to the disk...."):
        if line not in log:
            raise walk_failed("the log lacks %r: %s" % (line, log[-2000:]))
    if server.process.returncode != -signal.SIGHUP:
        raise walk_failed("the server ended with %d, not with its host's reboot" % server.process.returncode)
    if "Reboot failed" in log:
        raise walk_failed("the log says the reboot failed")
    # The page's POST got no answer: the browser's own report of that is no
    # fault of the pages.
    faults = len(walk.faults)
    walk.collect("restart")
    walk.faults[faults:] = [fault for fault in walk.faults[faults:] if "reg_backup.htm" not in fault]
    # The host's start brings the server back, with what was saved.
    if not start_again(server):
        raise walk_failed("the server did not come back: %s" % server.log_text()[-2000:])
    sign_in_again(walk, context)
    walk.open("reg_settings.htm", LEVEL)
    kept = feature_walk.value_of(walk, "email_list_performance")
    if kept != NOTICES_TO:
        raise walk_failed("after the restart the recipient reads %r" % kept)
    walk.open("reg_backup.htm", LEVEL)
    walk.shoot("restart_back")
    return "the restart, asked first, logged its notice, wrote the data and rebooted the server's host " \
           "(its PID namespace); started again, the server kept the saved settings"


if __name__ == "__main__":
    feature_walk.main("account_actions", [
        [("an extension is disabled and enabled from the account list", step_disable_enable),
         ("registrations are cleared from the list and the account page", step_clear_registrations)],
        [("the phone gets check-sync from the account page and the list", step_check_sync)],
        [("the test mail goes to the notice address", step_test_mail),
         ("the welcome mail goes to the account's address", step_welcome_mail)],
        [("the restart ends the server with its host and it comes back", step_restart)],
    ])
