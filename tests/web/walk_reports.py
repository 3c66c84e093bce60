#!/usr/bin/env python3
"""The domain's reports and lists from the pages.

  1. 201's mailbox is switched on on its account page; baresip as 200 calls
     201, which has no phone, and leaves its tone as a message. The domain's
     Messages page lists it under 201 without playing it to the
     administrator, and its delete control removes it.
  2. A call queue made on the Accounts page takes a call from 200 that
     baresip as 201, its agent, answers; the Reports page, with the queue
     chosen there, counts the call as answered, lists the agent with one
     call and the call among the recent ones, and keeps the choice when it
     is opened again.

Usage: walk_reports.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import glob
import os

import admin_walk
import feature_walk
import started_server
import walk_mailbox_audio
import walk_queue_conference
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed
from feature_walk import by_id

QUEUE = "560"


def message_rows(walk):
    from selenium.webdriver.common.by import By
    return walk.driver.find_elements(By.CSS_SELECTOR, "#domain_message_table tbody tr")


def step_domain_messages(walk, context):
    from selenium.webdriver.common.by import By
    level = "admin"
    caller, callee = (e for e, _ in context.phones)
    page = walk_mailbox_audio.open_callee(walk, context)
    walk_mailbox_audio.select(walk, "mb_enable").select_by_value("true")
    fill(walk, "mb_timeout", "5")
    send_and_wait(walk, by_id(walk, "save_mailbox"))
    walk.inspect(level)
    walk.open(page, level)
    if walk_mailbox_audio.select(walk, "mb_enable").first_selected_option.get_attribute("value") != "true":
        raise walk_failed("201's mailbox is not on when its page is opened again")

    # Before the call the domain has no message.
    walk.open("dom_messages.htm", level)
    if message_rows(walk) or not by_id(walk, "domain_message_empty").is_displayed():
        raise walk_failed("the domain's messages list is not empty before any message")

    heard = os.path.join(context.folder, "heard")
    os.makedirs(heard, exist_ok=True)
    admin_walk.start_phone(context, 0, record_folder=heard)
    output = os.path.join(context.folder, "baresip" + caller, "output.txt")

    def log():
        with open(output, errors="replace") as f:
            return f.read()

    admin_walk.phone_command(0, "dial", callee)
    if not started_server.wait_until(lambda: "established" in log().lower(), 30, 0.2):
        raise walk_failed("the call from %s to %s's mailbox was not answered: %s" % (caller, callee, log()[-1500:]))

    # The message needs some of 200's tone: the call runs until 200 has
    # heard six seconds of the mailbox (its greeting, then the recording).
    def heard_enough():
        found = [path for path in glob.glob(os.path.join(heard, "*.wav")) if "dec" in os.path.basename(path)]
        return bool(found) and os.path.getsize(found[0]) > 44 + 2 * 8000 * 6

    if not started_server.wait_until(heard_enough, 40, 0.2):
        raise walk_failed("200 heard too little of the mailbox: %r" % glob.glob(os.path.join(heard, "*")))
    admin_walk.phone_command(0, "hangup")

    shown = page_shows(walk, "dom_messages.htm", level, "domain_message_table", [callee, caller], seconds=30)
    rows = message_rows(walk)
    if len(rows) != 1:
        raise walk_failed("the domain's messages list shows %d rows: %r" % (len(rows), shown))
    # The list shows the administrator the domain's messages to manage, not
    # to hear.
    if rows[0].find_elements(By.CSS_SELECTOR, "audio"):
        raise walk_failed("the domain's messages list plays a mailbox's message to its administrator")
    walk.shoot("domain_messages")
    walk_mailbox_audio.accept_and_wait(walk, rows[0].find_element(By.CSS_SELECTOR, "td.controls button"))
    walk.inspect(level)
    walk.open("dom_messages.htm", level)
    if message_rows(walk) or not by_id(walk, "domain_message_empty").is_displayed():
        raise walk_failed("the deleted message is still listed: %r" % element_text(walk, "domain_message_table"))
    context.phone_pages.append(("dom_messages.htm", "domain_messages"))
    return "200's message for %s was listed on the domain's page (%r) without a player and deleted" % (
        callee, shown.splitlines()[-1])


def queue_figures(walk):
    return {name: element_text(walk, "queue_" + name) for name in ("calls", "answered", "abandoned_waiting")}


def step_queue_report(walk, context):
    from selenium.webdriver.support.ui import Select
    level = "admin"
    caller, agent = (e for e, _ in context.phones)
    walk_queue_conference.made_from_accounts_page(walk, level, QUEUE, "Call queue")
    fill(walk, "acd_all_agents", agent)
    fill(walk, "acd_agents", agent)
    walk_queue_conference.save(walk, level, "save_queue")

    # Before any call the report of the queue counts none.
    walk.open("dom_reports.htm", level)
    started_server.wait_until(lambda: len(Select(by_id(walk, "report_queue")).options) > 1, 20, 0.2)
    queues = Select(by_id(walk, "report_queue"))
    chosen = [option.get_attribute("value") for option in queues.options if option.text.split()[:1] == [QUEUE]]
    if len(chosen) != 1:
        raise walk_failed("the report's queue choice offers %r" % [option.text for option in queues.options])
    queues.select_by_value(chosen[0])
    send_and_wait(walk, by_id(walk, "show_queue"))
    walk.inspect(level)
    before = queue_figures(walk)
    if before["calls"] != "0" or before["answered"] != "0":
        raise walk_failed("the queue's report counts %r before any call" % before)

    for number, (extension, _) in enumerate(context.phones):
        if "phone" + extension not in context.peers:
            admin_walk.start_phone(context, number)
    calls = walk_queue_conference.incoming_calls(context, agent, caller)
    admin_walk.phone_command(0, "dial", QUEUE)
    if not started_server.wait_until(
            lambda: walk_queue_conference.incoming_calls(context, agent, caller) > calls, 30, 0.2):
        raise walk_failed("a call from %s to queue %s did not ring agent %s" % (caller, QUEUE, agent))
    admin_walk.phone_command(1, "accept")
    page_shows(walk, "dom_account.htm", level, "queue_call_table", [caller, "connected"])
    admin_walk.phone_command(0, "hangup")

    # The report, opened again with the queue still chosen, holds the call.
    recent = page_shows(walk, "dom_reports.htm", level, "report_call_table", [caller, agent])
    figures = queue_figures(walk)
    if figures != {"calls": "1", "answered": "1", "abandoned_waiting": "0"}:
        raise walk_failed("the queue's report counts %r after one answered call" % figures)
    agents = element_text(walk, "report_agent_table")
    agent_rows = [line for line in agents.splitlines() if line.startswith(agent)]
    if len(agent_rows) != 1 or " 1 " not in " %s " % agent_rows[0]:
        raise walk_failed("the agent table reads %r" % agents)
    if Select(by_id(walk, "report_queue")).first_selected_option.text.split()[0] != QUEUE:
        raise walk_failed("the queue chosen did not stay")
    walk.shoot("queue_report")
    context.phone_pages.append(("dom_reports.htm", "queue_report"))
    return "queue %s's report counted %r, listed agent %s with one call and the call %r" % (
        QUEUE, figures, agent, recent.splitlines()[-1])


if __name__ == "__main__":
    feature_walk.main("reports", [
        ("a voicemail message in the domain's messages list", step_domain_messages),
        ("the queue's report counts an answered call", step_queue_report),
    ])
