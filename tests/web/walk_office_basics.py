#!/usr/bin/python3
"""What an office asks for first, set up from the pages alone:

  1. Voicemail by e-mail from 201's account page: its e-mail address on the
     "Names and passwords" card, "Voicemail by e-mail" on its Mailbox card
     set to send each message with its recording; 200 calls 201, whose
     mailbox takes the call, and the mail with the recording reaches the
     SMTP sink. A mailbox PIN of letters is refused on the card in the
     page's words, not only by the browser.
     The call is listed on the domain's call records and, marked as taken
     by the mailbox, on 201's own call history.
  2. The user's Voicemail page offers the same choice and keeps it; his
     Passwords card refuses a PIN of letters in words, not "Saved.", and so
     does REST.
  3. Phones stay registered across a stop and start: the Settings page
     shows "Registrations across a restart" kept; after the restart the
     Registrations tab lists both phones and a call rings 200 at once; the
     call between them is on the domain's call records.
     The Backup tab's restart control says that it reboots the machine.
     A restore of a backup keeps the phones registered too, also one that
     registered after the backup was made; each binding follows its
     account by name into the restored rows, and goes with an account the
     archive does not hold.
  4. A trunk without a user name or caller number warns on its page; a
     call over it carries the calling extension's number in its From, and
     the provider's number once it is entered on the page.
  5. The accounts import reads the kinds as the Type box names them and the
     settings by their labels, and refuses the row of a PIN of letters in
     words; the change of one setting for many accounts offers the settings
     by their labels, takes one and answers in it.
"""
import email
import email.policy
import glob
import http.client
import base64
import json
import os
import re

import admin_walk
import feature_walk
import walk_mail_card
import walk_trunk_dialplan
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, choose, chosen, value_of
from started_server import wait_until

CALLER, CALLEE = (extension for extension, _ in admin_walk.WALK_PHONES)
CALLEE_MAIL = "walk201@walk.test"
LETTER_PIN = "12ab"
CALLEE_WEB_PASSWORD = "walk-201-Web7"


def stored_mails(store):
    mails = []
    for path in sorted(glob.glob(os.path.join(store, "mail-*.eml"))):
        with open(path, "rb") as f:
            mails.append(email.message_from_binary_file(f, policy=email.policy.default))
    return mails


def voicemail_mail(store):
    for mail in stored_mails(store):
        if CALLEE_MAIL in str(mail["To"]) and str(mail["Subject"]).startswith("Voicemail"):
            return mail
    return None


def mail_server_from_settings(walk, context):
    store = walk_mail_card.start_smtp_sink(context)
    walk.open("reg_settings.htm", "admin")
    fill(walk, "email_smtp", "127.0.0.1:%d" % walk_mail_card.SMTP_PORT)
    fill(walk, "email_from", "PBX <pbx@walk.test>")
    choose(walk, "smtp_starttls", "false")
    send_and_wait(walk, by_id(walk, "save_mail"))
    walk.inspect("admin")
    return store


def open_account(walk, extension):
    """The account's page from the account list; its address."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", "admin", "account_table", [extension])
    walk.driver.find_element(By.LINK_TEXT, extension).click()
    walk.inspect("admin")
    return walk.page_name() + "?" + walk.driver.current_url.split("?", 1)[1]


def said_after_save(walk):
    return element_text(walk, "write_done") or element_text(walk, "write_refused")


def rest_answer(context, method, path, body):
    """A REST request as the super administrator: (status, text)."""
    connection = http.client.HTTPConnection("127.0.0.1", context.server.http_port, timeout=30)
    headers = {"Host": context.domain, "Content-Type": "application/json",
               "Authorization": "Basic " + base64.b64encode(("%s:%s" % context.admin).encode()).decode()}
    try:
        connection.request(method, path, body=json.dumps(body), headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read().decode(errors="replace")
    finally:
        connection.close()


def heard_recording(folder):
    found = [path for path in glob.glob(os.path.join(folder, "*.wav")) if "dec" in os.path.basename(path)]
    return found[0] if found else None


def step_voicemail_by_mail(walk, context):
    store = mail_server_from_settings(walk, context)
    page = open_account(walk, CALLEE)
    context.phone_pages.append((page, "voicemail_by_mail"))
    # Without an address the card says that no mail can go out.
    if "no e-mail address" not in element_text(walk, "vmail_mail_hint"):
        raise walk_failed("the Mailbox card of an extension without address says %r" %
                          element_text(walk, "vmail_mail_hint"))
    fill(walk, "ext_email_address", CALLEE_MAIL)
    fill(walk, "ext_web_pass", CALLEE_WEB_PASSWORD)
    send_and_wait(walk, by_id(walk, "save_names"))
    walk.inspect("admin")
    walk.open(page, "admin")
    choose(walk, "mb_enable", "true")
    fill(walk, "mb_timeout", "5")
    choose(walk, "email_vmail", "attach")
    send_and_wait(walk, by_id(walk, "save_mailbox"))
    walk.inspect("admin")
    walk.open(page, "admin")
    if chosen(walk, "email_vmail") != "attach":
        raise walk_failed("the Mailbox card shows voicemail by e-mail as %r when opened again" %
                          chosen(walk, "email_vmail"))
    if "no e-mail address" in element_text(walk, "vmail_mail_hint"):
        raise walk_failed("the card still misses the e-mail address: %r" % element_text(walk, "vmail_mail_hint"))
    walk.shoot("admin_voicemail_by_mail")
    # A PIN of letters: refused in the page's words, the old one kept.
    fill(walk, "mb_pin", LETTER_PIN)
    send_and_wait(walk, by_id(walk, "save_mailbox"))
    walk.inspect("admin")
    refused = element_text(walk, "refused_mb_pin")
    if "digits only" not in refused:
        raise walk_failed("a mailbox PIN %r on the Mailbox card brought %r, beside the field %r" % (
            LETTER_PIN, said_after_save(walk), refused))
    walk.shoot("admin_pin_refused")

    # 200 calls 201, which has no phone: the mailbox answers and records.
    heard = os.path.join(context.folder, "heard")
    os.makedirs(heard, exist_ok=True)
    admin_walk.start_phone(context, 0, record_folder=heard)
    output = os.path.join(context.folder, "baresip" + CALLER, "output.txt")
    admin_walk.phone_command(0, "dial", CALLEE)
    if not wait_until(lambda: "established" in open(output, errors="replace").read().lower(), 30, 0.2):
        raise walk_failed("the mailbox did not answer 200's call: %s" % open(output, errors="replace").read()[-1500:])
    # The announcement, the tone and some seconds of 200's voice: what 200
    # hears grows as long as the call lasts.
    if not wait_until(lambda: heard_recording(heard) is not None and
                      os.path.getsize(heard_recording(heard)) > 44 + 2 * 8000 * 16, 60, 0.2):
        raise walk_failed("200 heard too little of the mailbox: %r" % glob.glob(os.path.join(heard, "*")))
    admin_walk.phone_command(0, "hangup")
    if not wait_until(lambda: voicemail_mail(store) is not None, 40, 0.2):
        said = [line for line in context.server.log_text().splitlines()
                if re.search(r"mail|smtp|voicemail|message", line, re.IGNORECASE)]
        raise walk_failed("no voicemail mail reached the sink; it holds %r; the server said %s" % (
            [str(mail["Subject"]) for mail in stored_mails(store)], "\n".join(said[-30:])))
    mail = voicemail_mail(store)
    sounds = [part for part in mail.iter_attachments() if part.get_content_type() == "audio/wav"]
    if len(sounds) != 1 or len(sounds[0].get_content()) < 8000:
        raise walk_failed("the voicemail mail %r carries %r" % (
            str(mail["Subject"]), [part.get_content_type() for part in mail.iter_attachments()]))
    # The call the mailbox took is on the domain's call records and on
    # 201's own call history.
    record = page_shows(walk, "dom_cdrs.htm", "admin", "record_table", [CALLER, CALLEE])
    context.phone_pages.append(("dom_cdrs.htm", "records_with_mailbox_call"))
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", CALLEE, CALLEE_WEB_PASSWORD, admin_walk.start_page(walk))
    history = page_shows(walk, "usr_history.htm", "user", "call_table", [CALLER, "taken by your mailbox"])
    walk.shoot("user_history_mailbox_call")
    return "201's Mailbox card sends voicemail by e-mail with the recording; %r reached %s with %d bytes of " \
           "WAV; the PIN %r was refused with %r; the call is listed on the domain's records (%r) and in 201's " \
           "history (%r)" % (str(mail["Subject"]), CALLEE_MAIL, len(sounds[0].get_content()), LETTER_PIN, refused,
                             record.splitlines()[-1], history.splitlines()[-1])


def step_user_voicemail_page(walk, context):
    user, password = context.user
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", user, password, admin_walk.start_page(walk))
    walk.open("usr_mailbox.htm", "user")
    context.user_phone_pages.append(("usr_mailbox.htm", "voicemail_by_mail"))
    if "no e-mail address" not in element_text(walk, "vmail_no_address"):
        raise walk_failed("the Voicemail page of a user without address says %r" % element_text(walk, "vmail_mail"))
    choose(walk, "email_vmail", "plain")
    send_and_wait(walk, by_id(walk, "save_vmail_mail"))
    walk.inspect("user")
    walk.open("usr_mailbox.htm", "user")
    if chosen(walk, "email_vmail") != "plain":
        raise walk_failed("the Voicemail page shows %r when opened again" % chosen(walk, "email_vmail"))
    walk.shoot("user_voicemail_by_mail")
    # The Passwords card: letters refused in words, not "Saved.".
    walk.open("usr_core_settings.htm", "user")
    fill(walk, "mb_pin", LETTER_PIN)
    send_and_wait(walk, by_id(walk, "save_passwords"))
    walk.inspect("user")
    said = said_after_save(walk)
    if "digits only" not in element_text(walk, "refused_mb_pin") or "Saved." in element_text(walk, "write_done"):
        raise walk_failed("the user's PIN %r brought %r, beside the field %r" % (
            LETTER_PIN, said, element_text(walk, "refused_mb_pin")))
    walk.shoot("user_pin_refused")
    status, text = rest_answer(context, "POST", "/rest/domain/%s/user_settings/%s" % (context.domain, user),
                               {"mb_pin": LETTER_PIN})
    if status == 200 or "digits only" not in text:
        raise walk_failed("REST took the PIN %r with %d: %s" % (LETTER_PIN, status, text[:300]))
    kept = admin_walk.rest_request(context, "GET", "/rest/domain/%s/user_settings/%s" % (context.domain, user))
    if kept.get("email_vmail") != "plain":
        raise walk_failed("the user's choice reads %r over REST" % kept.get("email_vmail"))
    # His web password changed elsewhere: his next page is the sign-in page,
    # which says why.
    new_password = "walk-user-New8q"
    status, text = rest_answer(context, "POST", "/rest/domain/%s/user_settings/%s" % (context.domain, user),
                               {"web_pass": new_password})
    if status != 200:
        raise walk_failed("the new web password was refused with %d: %s" % (status, text[:300]))
    context.user = (user, new_password)
    walk.driver.get(walk.base + "/usr_mailbox.htm")
    if not wait_until(lambda: "signed_out=password" in walk.driver.current_url and
                      by_id(walk, "signed_out_password").is_displayed(), 20, 0.2):
        raise walk_failed("the ended session reached %s" % walk.driver.current_url)
    told = element_text(walk, "signed_out_password")
    walk.shoot("signed_out_why")
    return "the user's Voicemail page keeps 'a notice of each new message'; the PIN %r was refused with %r, " \
           "and over REST; signed out by a new password, the sign-in page says %r" % (LETTER_PIN, said, told)


def registered_phones(walk):
    return element_text(walk, "registration_table")


def rung_by(context, callee, caller):
    return any("Incoming call from:" in line and "sip:%s@" % caller in line
               for line in walk_mail_card.phone_output(context, callee).splitlines())


def step_registrations_kept(walk, context):
    walk.open("reg_settings.htm", "admin")
    if chosen(walk, "save_registration") != "true":
        raise walk_failed("the Settings page shows registrations across a restart as %r" %
                          chosen(walk, "save_registration"))
    label = walk.driver.execute_script(
        "var s = document.getElementById('save_registration'); return s.options[s.selectedIndex].text;")
    for number in (0, 1):
        admin_walk.start_phone(context, number)
    before = page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE])
    server = context.server
    server.stop()
    if not server.start():
        raise walk_failed("the server did not start again: %s" % server.log_text()[-2000:])
    context.signed_in.pop(walk.kind, None)
    admin_walk.signed_in_as_admin(walk, context)
    admin_walk.enter_domain(walk, context)
    # At once, before any phone registers again (they were given minutes).
    after = page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE])
    walk.shoot("registrations_after_restart")
    admin_walk.phone_command(1, "dial", CALLER)
    if not wait_until(lambda: rung_by(context, CALLER, CALLEE), 30, 0.2):
        said = [line for line in server.log_text().splitlines() if CALLER in line][-20:]
        raise walk_failed("after the restart 201's call did not ring 200: %s" % "\n".join(said))
    admin_walk.phone_command(1, "hangup")
    # The call between the two extensions is on the domain's call records.
    page_shows(walk, "dom_cdrs.htm", "admin", "record_table", [CALLEE, CALLER])
    # The Backup tab's restart control says what it does.
    walk.open("reg_backup.htm", "admin")
    button = value_of(walk, "restart_system")
    if "Reboot the host machine" not in button:
        raise walk_failed("the Backup tab's restart control reads %r" % button)
    context.phone_pages.append(("reg_backup.htm", "restart_words"))
    # Where the restart only ends the server, the control says that instead.
    admin_walk.rest_request(context, "POST", "/rest/system/config", {"reboot_action": "exit"})
    walk.open("reg_backup.htm", "admin")
    ending = value_of(walk, "restart_system")
    if ending != "End the server process" or "reboots the host machine" in element_text(walk, "restart"):
        raise walk_failed("with reboot_action exit the control reads %r: %r" % (ending, element_text(walk, "restart")))
    admin_walk.rest_request(context, "POST", "/rest/system/config", {"reboot_action": ""})
    return "the Settings page says %r; %r listed before, %r after the restart, and 201's call rang 200 at " \
           "once; the Backup tab's control reads %r, and %r where the restart ends the server" % (
               label, before.splitlines()[-1], after.splitlines()[-1], button, ending)


def step_registrations_kept_by_restore(walk, context):
    # 200's phone registers before the backup, 201's only after it: the
    # restore keeps both, as the server has them, not as the archive does.
    admin_walk.start_phone(context, 0)
    page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER])
    folder = os.path.join(context.folder, "downloads")
    walk.open("reg_backup.htm", "admin")
    feature_walk.allow_downloads(walk, folder)
    fill(walk, "backup_passphrase", "walk-backup-Pw7")
    fill(walk, "backup_passphrase_repeat", "walk-backup-Pw7")
    by_id(walk, "download_backup").click()
    backup = feature_walk.downloaded(folder, "pbx.tar")
    admin_walk.start_phone(context, 1)
    page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE])
    walk.open("reg_backup.htm", "admin")
    by_id(walk, "restore_file").send_keys(backup)
    fill(walk, "restore_passphrase", "walk-backup-Pw7")
    send_and_wait(walk, by_id(walk, "restore_backup"))
    walk.inspect("admin")
    if walk.page_name() != "reg_backup.htm":
        context.signed_in.pop(walk.kind, None)
        admin_walk.signed_in_as_admin(walk, context)
    elif not element_text(walk, "restore_done"):
        raise walk_failed("the backup page does not say the restore was done")
    admin_walk.enter_domain(walk, context)
    try:
        after = page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE])
    except walk_failed as failure:
        stored = os.listdir(os.path.join(context.server.directory, "registrations"))
        said = [line for line in context.server.log_text().splitlines() if "Configuration" in line][-20:]
        raise walk_failed("%s; registrations/ holds %r; the restore said %s" % (failure, stored, "\n".join(said)))
    admin_walk.phone_command(1, "dial", CALLER)
    if not wait_until(lambda: rung_by(context, CALLER, CALLEE), 30, 0.2):
        said = [line for line in context.server.log_text().splitlines() if CALLER in line][-20:]
        raise walk_failed("after the restore 201's call did not ring 200: %s" % "\n".join(said))
    admin_walk.phone_command(1, "hangup")
    return "200 registered before the backup, 201 after it; after the restore both are listed (%r) and 201's " \
           "call rang 200 at once" % after.splitlines()[-1]


def download_backup(walk, context, passphrase):
    folder = os.path.join(context.folder, "downloads")
    walk.open("reg_backup.htm", "admin")
    feature_walk.allow_downloads(walk, folder)
    fill(walk, "backup_passphrase", passphrase)
    fill(walk, "backup_passphrase_repeat", passphrase)
    by_id(walk, "download_backup").click()
    return feature_walk.downloaded(folder, "pbx.tar")


def restore_backup(walk, context, backup, passphrase):
    walk.open("reg_backup.htm", "admin")
    by_id(walk, "restore_file").send_keys(backup)
    fill(walk, "restore_passphrase", passphrase)
    send_and_wait(walk, by_id(walk, "restore_backup"))
    walk.inspect("admin")
    if walk.page_name() != "reg_backup.htm":
        context.signed_in.pop(walk.kind, None)
        admin_walk.signed_in_as_admin(walk, context)
    elif not element_text(walk, "restore_done"):
        raise walk_failed("the backup page does not say the restore was done")
    admin_walk.enter_domain(walk, context)


def step_bindings_follow_their_accounts(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    backup = download_backup(walk, context, "walk-backup-Pw7")
    # After the backup 201 is deleted and made again (another row), and 202
    # is made: each registers its phone.
    archived_row = feature_walk.account_page(walk, CALLEE)
    page_shows(walk, "dom_accounts.htm", "admin", "account_table", [CALLEE])
    control = walk.driver.find_element(By.ID, "delete_account_" + CALLEE)
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    walk.driver.switch_to.alert.accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.inspect("admin")
    feature_walk.add_extension(context, CALLEE, context.phones[1][1])
    feature_walk.add_extension(context, "202", "walk-202-Pw7")
    new_row = feature_walk.account_page(walk, CALLEE)
    if new_row == archived_row:
        raise walk_failed("201 made again has the row it had, %s: nothing to follow" % new_row)
    for number in (0, 1):
        admin_walk.start_phone(context, number)
    feature_walk.register_with_sipp(context, "202", "walk-202-Pw7", 5280, 3600)
    page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE, "202"])
    restore_backup(walk, context, backup, "walk-backup-Pw7")
    # 201's phone stays bound to 201, now the archive's row; 202, which the
    # archive does not hold, has no binding left; 200's stays.
    listed = page_shows(walk, "dom_registrations.htm", "admin", "registration_table", [CALLER, CALLEE])
    admin_walk.page_lacks(walk, "dom_registrations.htm", "admin", "registration_table", "202")
    if feature_walk.account_page(walk, CALLEE) != archived_row:
        raise walk_failed("after the restore 201 is not the archive's %s" % archived_row)
    admin_walk.phone_command(0, "dial", CALLEE)
    if not wait_until(lambda: rung_by(context, CALLEE, CALLER), 30, 0.2):
        said = [line for line in context.server.log_text().splitlines() if CALLEE in line][-20:]
        raise walk_failed("after the restore 200's call did not ring 201: %s" % "\n".join(said))
    admin_walk.phone_command(0, "hangup")
    return "after a restore of an archive older than 201's new row (%s, the archive's %s) and than 202, 201's " \
           "phone stays bound and rings, 202's binding is gone: %r" % (new_row, archived_row, listed.splitlines()[-1])


def from_of_last_invite(context):
    log = walk_trunk_dialplan.carrier_log(context)
    invite = log.rsplit("INVITE sip:", 1)[1].split("\n\n", 1)[0]
    found = re.search(r"^From: (.*)$", invite, re.M)
    return found.group(1).strip() if found else ""


def step_trunk_caller(walk, context):
    walk_trunk_dialplan.start_carrier(context)
    trunk = walk_trunk_dialplan.make_trunk(walk, "provider", "gateway", walk_trunk_dialplan.CARRIER)
    page = "dom_trunk.htm?trunk=" + trunk
    walk.open(page, "admin")
    warning = element_text(walk, "t_no_caller_number")
    if "no caller number" not in warning.lower():
        raise walk_failed("the trunk without caller number warns %r" % warning)
    walk.shoot("trunk_without_number")
    context.phone_pages.append((page, "trunk_without_number"))
    walk_trunk_dialplan.make_plan(walk, walk_trunk_dialplan.PLAN)
    walk_trunk_dialplan.add_entry(walk, "10", "provider", "9*", "*")
    walk_trunk_dialplan.step_plan_assigned(walk, context)
    walk_trunk_dialplan.called_uri(context, "9" + walk_trunk_dialplan.NUMBER)
    first = from_of_last_invite(context)
    if not re.search(r"<sip:%s@" % CALLER, first):
        raise walk_failed("the INVITE to the provider has From %r" % first)
    # The provider's number entered on the page: the warning goes, the
    # From carries it.
    walk.open(page, "admin")
    fill(walk, "t_remote_party", "+15550100")
    send_and_wait(walk, by_id(walk, "save_trunk_numbers"))
    walk.inspect("admin")
    walk.open(page, "admin")
    if element_text(walk, "t_no_caller_number"):
        raise walk_failed("the warning stays with the caller number set: %r" % element_text(walk, "t_no_caller_number"))
    walk_trunk_dialplan.called_uri(context, "9" + walk_trunk_dialplan.NUMBER)
    second = from_of_last_invite(context)
    if "15550100" not in second:
        raise walk_failed("with the trunk's caller number the From is %r" % second)
    return "the trunk page warned %r; a call from %s went out with From %r, and %r with the trunk's number" % (
        warning[:60], CALLER, first, second)


def step_lists_in_page_words(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    walk.open("dom_bulk.htm", "admin")
    context.phone_pages.append(("dom_bulk.htm", "lists_in_words"))
    # The kinds as the Type box names them, the settings by their labels.
    fill(walk, "import_csv", "Type;Number;First name;Last name;Phone password\n"
                             "Extension;230;Ann;Lee;walk-230-Pw7\nHunt group;231;;;\n")
    send_and_wait(walk, by_id(walk, "import_save"))
    walk.inspect("admin")
    if element_text(walk, "listed_count") != "2" or walk.driver.find_elements(By.ID, "import_refusals"):
        raise walk_failed("the import in the page's words reports %r, refused %r" % (
            element_text(walk, "import_result"), element_text(walk, "import_refusals")))
    listed = page_shows(walk, "dom_accounts.htm", "admin", "account_table", ["230", "Ann Lee", "231"])
    # A PIN of letters in a list: that row is refused in words under the
    # List, and not made.
    walk.open("dom_bulk.htm", "admin")
    fill(walk, "import_csv", "Type;Number;Mailbox PIN\nExtension;232;%s\n" % LETTER_PIN)
    send_and_wait(walk, by_id(walk, "import_save"))
    walk.inspect("admin")
    pin_told = element_text(walk, "import_refused_list")
    if not pin_told.startswith("232: Mailbox PIN:") or "digits only" not in pin_told:
        raise walk_failed("a list with the PIN %r brought %r" % (LETTER_PIN, pin_told))
    if "232" in element_text(walk, "import_made_list"):
        raise walk_failed("the row with the PIN %r was made" % LETTER_PIN)
    # One setting for many accounts, chosen by its label, answered in it.
    walk.open("dom_bulk.htm", "admin")
    offered = [o.get_attribute("value") for o in walk.driver.find_elements(By.CSS_SELECTOR,
                                                                           "#columns_extensions option")]
    if "Voicemail by e-mail" not in offered or "email_vmail" in offered:
        raise walk_failed("the settings offered for extensions are %r" % offered[:20])
    Select(by_id(walk, "bulk_type")).select_by_value("extensions")
    fill(walk, "bulk_column_name", "Voicemail by e-mail")
    fill(walk, "bulk_value", "attach")
    fill(walk, "bulk_range", "230")
    send_and_wait(walk, by_id(walk, "bulk_save"))
    walk.inspect("admin")
    told = element_text(walk, "bulk_result")
    if "Voicemail by e-mail" not in told or element_text(walk, "bulk_count") != "1":
        raise walk_failed("the bulk change by label answered %r" % told)
    walk.shoot("bulk_by_label")
    # A disabled account's row: on the phone-sized window a card whose state
    # is a line of its own.
    walk.open("dom_accounts.htm", "admin")
    by_id(walk, "tick_230").click()
    send_and_wait(walk, by_id(walk, "disable_ticked"))
    walk.inspect("admin")
    context.phone_pages.append(("dom_accounts.htm", "marked_account"))
    context.marked_account = True
    open_account(walk, "230")
    if chosen(walk, "email_vmail") != "attach":
        raise walk_failed("230's Mailbox card shows %r after the bulk change" % chosen(walk, "email_vmail"))
    return "an import as 'Extension' and 'Hunt group' with labels made %r; a PIN of letters refused with %r; " \
           "the bulk change answered %r" % (listed.splitlines()[-1], pin_told, told)


if __name__ == "__main__":
    feature_walk.main("office_basics", [
        [("voicemail by e-mail from the account's Mailbox card", step_voicemail_by_mail)],
        [("the user's Voicemail page and PINs in words", step_user_voicemail_page)],
        [("registrations kept across a restart", step_registrations_kept)],
        [("registrations kept by a restore", step_registrations_kept_by_restore)],
        [("a restore keeps each binding for its account", step_bindings_follow_their_accounts)],
        [("a trunk call carries its caller", step_trunk_caller)],
        [("the accounts import and the bulk change in the pages' words", step_lists_in_page_words)],
    ], settings="<email_global>true</email_global>")
