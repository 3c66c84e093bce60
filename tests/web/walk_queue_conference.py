"""A call queue and a conference room set up from their account pages.

The queue is made from the Accounts page with extension 201 as its agent
and its wrap-up time; baresip as 200 calls it and baresip as 201 rings and
answers, while the queue's page lists the call as connected. The room is
made the same way with its two PINs; sipp calls it and types the
participant PIN by SIP INFO (the room reads INFO and RFC 2833 alike) and is
let into the conference, which the system's call objects show, and a
second sipp call that types wrong PINs is hung up. A booking is made, its
calendar entry downloaded and the booking deleted from the room's page;
one setting of each is changed and read back after a reload, and a second
queue and room are deleted from their pages.
"""
import os
import subprocess
import urllib.request

import admin_walk
import feature_walk
import started_server
import walk_attendant
from admin_walk import click, element_text, fill, page_lacks, page_shows, send_and_wait, walk_failed

QUEUE = "500"
SPARE_QUEUE = "501"
ROOM = "700"
SPARE_ROOM = "701"
MODERATOR_PIN = "1234"
PARTICIPANT_PIN = "4321"
WRONG_PIN = "9876"


def made_from_accounts_page(walk, level, account, type_text):
    """An account of the type made from the Accounts page; its page opened
    from the account list's link."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    walk.open("dom_accounts.htm", level)
    Select(walk.driver.find_element(By.ID, "account_type")).select_by_visible_text(type_text)
    fill(walk, "account_ext", account)
    send_and_wait(walk, walk.driver.find_element(By.ID, "create_account"))
    walk.inspect(level)
    page_shows(walk, "dom_accounts.htm", level, "account_table", [account])
    walk.driver.find_element(By.LINK_TEXT, account).click()
    walk.inspect(level)


def values(walk, fields):
    from selenium.webdriver.common.by import By
    return {field: walk.driver.find_element(By.ID, field).get_attribute("value") for field in fields}


def save(walk, level, button):
    from selenium.webdriver.common.by import By
    send_and_wait(walk, walk.driver.find_element(By.ID, button))
    walk.inspect(level)


def deleted_from_its_page(walk, level, account, button):
    """The account's own delete button, confirmed; the account list no
    longer shows it."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", level, "account_table", [account])
    walk.driver.find_element(By.LINK_TEXT, account).click()
    walk.inspect(level)
    confirmed(walk, level, walk.driver.find_element(By.ID, button))
    page_lacks(walk, "dom_accounts.htm", level, "account_table", account)


def confirmed(walk, level, control):
    """Clicks a control that asks for a confirmation, confirms, and waits
    for the page the answer brings."""
    control.click()
    walk.driver.switch_to.alert.accept()
    if not started_server.wait_until(lambda: is_stale(control), 20, 0.1):
        raise walk_failed("the page did not answer its form")
    walk.inspect(level)


def is_stale(control):
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    try:
        control.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException:
        return False


def incoming_calls(context, callee, caller):
    with open(os.path.join(context.folder, "baresip" + callee, "output.txt"), errors="replace") as f:
        return f.read().count("Incoming call from: %s " % caller)


def step_queue(walk, context):
    level = "admin"
    made_from_accounts_page(walk, level, QUEUE, "Call queue")
    if not walk.driver.find_elements("id", "queue") or walk.driver.find_elements("id", "hunt"):
        raise walk_failed("the queue's page shows no queue section")
    caller, agent = (e for e, _ in context.phones)
    fill(walk, "acd_display", "Sales <desk>")
    fill(walk, "acd_all_agents", agent)
    fill(walk, "acd_agents", agent)
    fill(walk, "acd_recover_time", "5")
    fill(walk, "acd_timeout", "40")
    click(walk, "acd_readpos")
    save(walk, level, "save_queue")
    walk.open("dom_account.htm", level)
    walk.shoot("queue_page")
    wanted = {"acd_display": "Sales <desk>", "acd_all_agents": agent, "acd_agents": agent,
              "acd_recover_time": "5", "acd_timeout": "40"}
    kept = values(walk, wanted)
    if kept != wanted or not walk.driver.find_element("id", "acd_readpos").is_selected():
        raise walk_failed("the queue's page reads %r when opened again" % kept)
    context.phone_pages.append(("dom_account.htm?id=%s" % account_id(walk, level, QUEUE), "queue_page"))
    # The welcome prompt: a file that is no recording is refused with the
    # page's message; a recording is stored and plays in the page.
    refused = walk_attendant.refused_upload(walk, "acd_upload_wavfile0", "save_queue_prompts", context.folder)
    welcome = walk_attendant.make_wav(os.path.join(context.folder, "queue_welcome.wav"), (660, 1.0))
    walk_attendant.by_id(walk, "acd_upload_wavfile0").send_keys(welcome)
    send_and_wait(walk, walk_attendant.by_id(walk, "save_queue_prompts"))
    walk.inspect(level)
    walk.open("dom_account.htm", level)
    welcome_size = walk_attendant.played_in_page(walk, "acd_wav_wavfile0", welcome)

    for number in (0, 1):
        admin_walk.start_phone(context, number)
    calls = incoming_calls(context, agent, caller)
    admin_walk.phone_command(0, "dial", QUEUE)
    if not started_server.wait_until(lambda: incoming_calls(context, agent, caller) > calls, 30, 0.2):
        raise walk_failed("a call from %s to queue %s did not ring agent %s" % (caller, QUEUE, agent))
    admin_walk.phone_command(1, "accept")
    shown = page_shows(walk, "dom_account.htm", level, "queue_call_table", [caller, "connected"])
    walk.shoot("queue_call_connected")
    admin_walk.phone_command(0, "hangup")
    page_lacks(walk, "dom_account.htm", level, "queue_call_table", "connected")
    # The day's record names the agent who took the call.
    page_shows(walk, "dom_account.htm", level, "queue_history_table", [caller, agent])
    page_shows(walk, "dom_account.htm", level, "queue_agent_table", [agent])

    # One setting changed on its own, read back after a reload.
    fill(walk, "acd_recover_time", "12")
    save(walk, level, "save_queue")
    walk.open("dom_account.htm", level)
    if values(walk, ["acd_recover_time", "acd_all_agents"]) != {"acd_recover_time": "12", "acd_all_agents": agent}:
        raise walk_failed("the changed wrap-up time reads %r" % values(walk, ["acd_recover_time", "acd_all_agents"]))
    fill(walk, "acd_email_cdr", "reports@walk.test")
    save(walk, level, "save_report_mail")
    walk.open("dom_account.htm", level)
    if values(walk, ["acd_email_cdr"])["acd_email_cdr"] != "reports@walk.test":
        raise walk_failed("the report address was not kept")

    made_from_accounts_page(walk, level, SPARE_QUEUE, "Call queue")
    deleted_from_its_page(walk, level, SPARE_QUEUE, "delete_queue")
    return ("queue %s rang agent %s for a call from %s, its page showed the call %r; its wrap-up time changed "
            "to 12 and queue %s was deleted from its page; %r; the welcome's %d bytes play in the page" % (
                QUEUE, agent, caller, shown.splitlines()[-1], SPARE_QUEUE, refused, welcome_size))


PCMU_OFFER = ("v=0\no=sipp 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
              "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n")


def sipp_request(caller, called, domain, method, cseq, with_tag, credentials=False, body="", content_type="",
                 branch="[branch]"):
    """A request of the caller's sipp call to the called number."""
    content = ("Content-Type: %s\nContent-Length: [len]\n\n%s" % (content_type, body) if content_type
               else "Content-Length: 0\n\n")
    return """
  <send%s>
    <![CDATA[
%s sip:%s@%s SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=%s
From: <sip:%s@%s>;tag=[pid]SIPpTag00[call_number]
To: <sip:%s@%s>%s
Call-ID: [call_id]
CSeq: %d %s
Contact: <sip:%s@[local_ip]:[local_port]>
%sMax-Forwards: 70
%s
    ]]>
  </send>
""" % ("" if method == "ACK" else ' retrans="500"', method, called, domain, branch, caller, domain, called, domain,
       "[peer_tag_param]" if with_tag else "", cseq, method, caller, "[authentication]\n" if credentials else "",
       content)


def sipp_call_answered(caller, called, domain):
    """The caller's INVITE, sent again with the answer to the challenge, up
    to its ACK of the 200; the next request's CSeq is 3."""
    return (sipp_request(caller, called, domain, "INVITE", 1, False, body=PCMU_OFFER, content_type="application/sdp") +
            '  <recv response="100" optional="true"/>\n  <recv response="401" auth="true"/>\n' +
            sipp_request(caller, called, domain, "ACK", 1, True, branch="[branch-3]") +
            sipp_request(caller, called, domain, "INVITE", 2, False, True, PCMU_OFFER, "application/sdp") +
            '  <recv response="100" optional="true"/>\n  <recv response="180" optional="true"/>\n'
            '  <recv response="183" optional="true"/>\n  <recv response="200" rtd="true"/>\n' +
            sipp_request(caller, called, domain, "ACK", 2, True))


def sipp_caller_scenario(caller, room, domain, pin, rounds, wait_for_bye):
    """The caller's INVITE (answering the challenge), its ACK, the PIN
    typed by INFO rounds times; then it waits for the exchange's BYE or
    stays in the call until the walk ends it."""
    def request(method, cseq, with_tag, body="", content_type=""):
        return sipp_request(caller, room, domain, method, cseq, with_tag, body=body, content_type=content_type)

    steps = sipp_call_answered(caller, room, domain)
    cseq = 3
    for _ in range(rounds):
        for key in pin:
            steps += '  <pause milliseconds="300"/>\n' + request(
                "INFO", cseq, True, body="Signal=%s\r\nDuration=160\r\n" % key, content_type="application/dtmf-relay")
            steps += '  <recv response="200"/>\n'
            cseq += 1
        steps += '  <pause milliseconds="1500"/>\n'
    if wait_for_bye:
        steps += ('  <recv request="BYE" timeout="30000"/>\n  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n'
                  '[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n    ]]>\n  </send>\n')
    else:
        steps += '  <recv request="BYE" timeout="120000"/>\n'
    return '<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="room caller">\n%s</scenario>\n' % steps


def start_sipp(context, name, scenario_text, port, called):
    scenario = os.path.join(context.folder, name + ".xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(scenario_text)
    extension, password = context.phones[0]
    process = subprocess.Popen(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin",
         # The digest covers the request's URI, which sipp takes from the
         # exchange's address unless told.
         "-au", extension, "-ap", password, "-auth_uri", "%s@%s" % (called, context.domain),
         # The exchange's own INFO in the call gets sipp's automatic answer.
         "-aa", "-mp", str(port + 100), "-timeout", "90s", "-timeout_error", "-trace_err",
         "-error_file", os.path.join(context.folder, name + "_errors.txt")],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)
    context.peers[name] = process
    return process


def sipp_errors(context, name, process):
    errors = os.path.join(context.folder, name + "_errors.txt")
    text = open(errors, errors="replace").read()[-1500:] if os.path.exists(errors) else ""
    return "exit %r, %s" % (process.poll(), text or "no errors logged")


def step_conference(walk, context):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    level = "admin"
    made_from_accounts_page(walk, level, ROOM, "Conference room")
    fill(walk, "conf_name", "Board room")
    fill(walk, "conf_pin", MODERATOR_PIN)
    fill(walk, "conf_upin", PARTICIPANT_PIN)
    Select(walk.driver.find_element(By.ID, "conf_intro")).select_by_value("none")
    save(walk, level, "save_conference")
    walk.open("dom_account.htm", level)
    walk.shoot("room_page")
    wanted = {"conf_name": "Board room", "conf_pin": MODERATOR_PIN, "conf_upin": PARTICIPANT_PIN, "conf_intro": "none"}
    kept = values(walk, wanted)
    if kept != wanted:
        raise walk_failed("the room's page reads %r when opened again" % kept)
    context.phone_pages.append(("dom_account.htm?id=%s" % account_id(walk, level, ROOM), "room_page"))

    # The participant PIN lets the caller in: the system's call objects show
    # its call in the conference.
    caller = context.phones[0][0]
    right = start_sipp(context, "room_right_pin",
                       sipp_caller_scenario(caller, ROOM, context.domain, PARTICIPANT_PIN, 1, False), 5200, ROOM)
    try:
        page_shows(walk, "reg_calls.htm", level, "object_table", ["ivr_state=conference"], 40)
    except walk_failed as failure:
        raise walk_failed("%s; the caller: %s" % (failure, sipp_errors(context, "room_right_pin", right)))
    walk.shoot("room_caller_in_conference")
    right.terminate()
    right.wait(10)
    # Wrong PINs are asked for again and, after the third, the exchange
    # hangs up: the caller's scenario ends with the exchange's BYE.
    wrong = start_sipp(context, "room_wrong_pin",
                       sipp_caller_scenario(caller, ROOM, context.domain, WRONG_PIN, 3, True), 5600, ROOM)
    if not started_server.wait_until(lambda: wrong.poll() is not None, 60, 0.2):
        raise walk_failed("the caller typing wrong PINs was not hung up")
    # The exchange's BYE ends the caller, where its scenario waits for it
    # or earlier, while it is still typing.
    ended = sipp_errors(context, "room_wrong_pin", wrong)
    if wrong.returncode != 0 and "unexpected BYE" not in ended:
        raise walk_failed("the wrong-PIN caller: %s" % ended)
    admin_walk.enter_domain(walk, context)

    # A booking from the room's page, listed with its own PINs; its
    # calendar entry downloads; deleted, the list no longer shows it.
    account_id(walk, level, ROOM)
    fill(walk, "booking_name", "Quarterly <review>")
    fill(walk, "booking_date", "12/30/2098")
    fill(walk, "booking_start", "10:00")
    fill(walk, "booking_end", "11:30")
    fill(walk, "booking_emails", "guest@walk.test")
    save(walk, level, "create_booking")
    listed = page_shows(walk, "dom_account.htm", level, "booking_table", ["Quarterly <review>", "12/30/2098", ROOM])
    walk.shoot("room_booking")
    link = walk.driver.find_element(By.CSS_SELECTOR, "#booking_table a[href*='sched_conf=']").get_attribute("href")
    request = urllib.request.Request(
        link.replace("http://%s" % context.domain, "http://127.0.0.1:%d" % context.server.http_port),
        headers={"Cookie": walk.session_cookie(), "Host": context.domain})
    with urllib.request.urlopen(request, timeout=20) as answer:
        calendar = answer.read().decode(errors="replace")
    if "BEGIN:VCALENDAR" not in calendar or "Quarterly" not in calendar:
        raise walk_failed("the booking's calendar entry reads %r" % calendar[:300])
    row = next(row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#booking_table tbody tr")
               if "Quarterly" in row.text)
    confirmed(walk, level, row.find_element(By.CSS_SELECTOR, "form.post_control button"))
    page_lacks(walk, "dom_account.htm", level, "booking_table", "Quarterly")

    # One setting changed on its own, read back after a reload.
    fill(walk, "conf_upin", "5555")
    save(walk, level, "save_conference")
    walk.open("dom_account.htm", level)
    if values(walk, ["conf_upin", "conf_pin"]) != {"conf_upin": "5555", "conf_pin": MODERATOR_PIN}:
        raise walk_failed("the changed participant PIN reads %r" % values(walk, ["conf_upin", "conf_pin"]))

    made_from_accounts_page(walk, level, SPARE_ROOM, "Conference room")
    deleted_from_its_page(walk, level, SPARE_ROOM, "delete_conference")
    return ("room %s let a caller typing its participant PIN by INFO into the conference and hung up one typing "
            "wrong PINs; a booking was listed (%r), its calendar entry downloaded and it was deleted; the "
            "participant PIN changed; room %s was deleted from its page" % (
                ROOM, listed.splitlines()[1] if len(listed.splitlines()) > 1 else listed, SPARE_ROOM))


def account_id(walk, level, account):
    """The account id the account list links the account's page with; the
    account's page is open afterwards."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", level, "account_table", [account])
    link = walk.driver.find_element(By.LINK_TEXT, account)
    href = link.get_attribute("href")
    link.click()
    walk.inspect(level)
    return href.split("id=")[1]


if __name__ == "__main__":
    feature_walk.main("queue_conference", [[("a queue connects a caller to its agent", step_queue)],
                                           [("a conference room asks for its PIN and takes bookings",
                                             step_conference)]])
