"""A queue's numbers to call, kept from its page by the domain's administrator.

The system administrator makes queue 500 with extension 200 as its logged-in
agent. The domain's administrator then opens the queue's page, adds 201 (a
second post of it is refused beside the field) and sees it pending. sipp
registers as 201 and answers; sipp as agent 200 dials the outbound code
with the queue's number and presses 1: 201 is called, answers, and the row
turns answered. Reset from the page makes it pending again and a second run
calls it again. Delete with nothing ticked is refused; the head box ticks
every row and Delete empties the list.
"""
import os
import subprocess

import feature_walk
import started_server
import walk_bulk_records
import walk_queue_conference
from admin_walk import element_text, fill, page_shows, send_and_wait, walk_failed
from feature_walk import by_id

QUEUE = "500"
OUTBOUND_CODE = "*55"
LEVEL = "domain_admin"
AGENT_PORT = 5300
CALLED_PORT = 5302


def in_dialog_answer(status, body="", to_tag=False):
    """An answer to the request just received, in its dialog; to_tag gives
    the dialog its called side's tag (the answers to the INVITE)."""
    content = "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body if body else "Content-Length: 0\n\n"
    return """  <send>
    <![CDATA[
SIP/2.0 %s
[last_Via:]
[last_From:]
[last_To:]%s
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:[service]@[local_ip]:[local_port]>
%s
    ]]>
  </send>
""" % (status, ";tag=[pid]called[call_number]" if to_tag else "", content)


def agent_scenario(domain, agent, talk_ms):
    """The agent dials the outbound code with the queue's number, answers
    the challenge, presses 1 by INFO once the call stands, and hangs up
    after talking for talk_ms unless the exchange hangs up first."""
    dialled = OUTBOUND_CODE + QUEUE

    def request(method, cseq, **content):
        return walk_queue_conference.sipp_request(agent, dialled, domain, method, cseq, True, **content)

    steps = (walk_queue_conference.sipp_call_answered(agent, dialled, domain) +
             '  <pause milliseconds="1000"/>\n' +
             request("INFO", 3, content_type="application/dtmf-relay", body="Signal=1\r\nDuration=160\r\n") +
             '  <recv response="200"/>\n'
             '  <recv request="BYE" timeout="%d" ontimeout="hang_up"/>\n' % talk_ms +
             in_dialog_answer("200 OK").replace("<send>", '<send next="done">', 1) +
             '  <label id="hang_up"/>\n' + request("BYE", 4) + '  <recv response="200"/>\n  <label id="done"/>\n')
    return '<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="outbound agent">\n%s</scenario>\n' % steps


def called_scenario():
    """The called extension rings, answers with its media and stays until
    the call is ended."""
    steps = ('  <recv request="INVITE"/>\n' + in_dialog_answer("180 Ringing", to_tag=True) +
             in_dialog_answer("200 OK", walk_queue_conference.PCMU_OFFER, True).replace("<send>", '<send retrans="500">', 1) +
             '  <recv request="ACK"/>\n  <recv request="BYE"/>\n' + in_dialog_answer("200 OK"))
    return '<?xml version="1.0" encoding="ISO-8859-1" ?>\n<scenario name="called extension">\n%s</scenario>\n' % steps


def start_sipp(context, name, scenario_text, port, media_port, extra):
    scenario = os.path.join(context.folder, name + ".xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(scenario_text)
    process = subprocess.Popen(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-i", "127.0.0.1", "-p", str(port), "-mp", str(media_port),
         "-m", "1", "-nostdin", "-aa", "-timeout", "60s", "-timeout_error", "-trace_msg",
         "-message_file", os.path.join(context.folder, name + "_messages.txt"), "-trace_err",
         "-error_file", os.path.join(context.folder, name + "_errors.txt")] + extra,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)
    context.peers[name] = process
    return process


def invites_received(context, name):
    path = os.path.join(context.folder, name + "_messages.txt")
    if not os.path.exists(path):
        return 0
    with open(path, errors="replace") as f:
        return f.read().count("\nINVITE sip:")


def outbound_run(walk, context, run):
    """Agent 200 works through the list while sipp as 201 answers; both
    peers end their call cleanly."""
    agent, agent_password = context.phones[0]
    called_name = "called_%d" % run
    called = start_sipp(context, called_name, called_scenario(), CALLED_PORT, 6400, [])
    caller = start_sipp(context, "agent_%d" % run, agent_scenario(context.domain, agent, 8000), AGENT_PORT, 6300,
                        ["-au", agent, "-ap", agent_password,
                         "-auth_uri", "%s%s@%s" % (OUTBOUND_CODE, QUEUE, context.domain)])
    if not started_server.wait_until(lambda: invites_received(context, called_name) > 0, 30, 0.2):
        raise walk_failed("the queue did not call 201 in run %d; agent: %s" % (
            run, walk_queue_conference.sipp_errors(context, "agent_%d" % run, caller)))
    for name, process in (("agent_%d" % run, caller), (called_name, called)):
        if not started_server.wait_until(lambda: process.poll() is not None, 60, 0.2) or process.returncode != 0:
            raise walk_failed("%s in run %d: %s" % (name, run, walk_queue_conference.sipp_errors(
                context, name, process)))


def ticked(walk, number):
    """Ticks the row of the number in the list."""
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#outbound_table tbody tr"):
        if number in row.text:
            row.find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
            return
    raise walk_failed("the list has no row for %s: %r" % (number, element_text(walk, "outbound_table")))


def row_of(walk, number):
    return next((line for line in element_text(walk, "outbound_table").splitlines() if number in line), "")


def step_outbound_list(walk, context):
    agent, called = (e for e, _ in context.phones)
    walk_queue_conference.made_from_accounts_page(walk, "admin", QUEUE, "Call queue")
    fill(walk, "acd_all_agents", agent)
    fill(walk, "acd_agents", agent)
    send_and_wait(walk, by_id(walk, "save_queue"))
    walk.inspect("admin")

    # The domain's administrator keeps the list from the queue's page,
    # reached through its tab.
    walk_bulk_records.sign_in_as_domain_admin(walk, context)
    queue_id = walk_queue_conference.account_id(walk, LEVEL, QUEUE)
    context.phone_pages.append(("dom_account.htm?id=%s" % queue_id, "queue_outbound"))
    if not walk.driver.find_elements("css selector", "#sub-tabs a[href$='#queue_outbound']"):
        raise walk_failed("the queue's page has no tab for its numbers to call")
    if not by_id(walk, "outbound_empty").is_displayed():
        raise walk_failed("the empty list does not say so")
    fill(walk, "outbound_number", called)
    send_and_wait(walk, by_id(walk, "add_outbound"))
    walk.inspect(LEVEL)
    if element_text(walk, "write_done") != "Saved.":
        raise walk_failed("adding %s says %r" % (called, element_text(walk, "write_done")))
    added = row_of(walk, called)
    if "pending" not in added:
        raise walk_failed("the added number reads %r" % added)
    # The same number again stays out, told beside the field.
    fill(walk, "outbound_number", called)
    send_and_wait(walk, by_id(walk, "add_outbound"))
    walk.inspect(LEVEL)
    walk.shoot("outbound_refused")
    beside = element_text(walk, "refused_number")
    if "already on the list" not in beside or len(element_text(walk, "outbound_table").splitlines()) != 2:
        raise walk_failed("a second %s is told as %r, the list reads %r" % (
            called, beside, element_text(walk, "outbound_table")))

    # The queue calls the number out for its agent; sipp answers.
    if not walk_bulk_records.register(context, called, dict(context.phones)[called], CALLED_PORT):
        raise walk_failed("sipp could not register as %s" % called)
    outbound_run(walk, context, 1)
    answered = page_shows(walk, "dom_account.htm", LEVEL, "outbound_table", [called, "answered"])
    walk.shoot("outbound_answered")

    # Reset makes it pending, and the next run calls it again.
    ticked(walk, called)
    send_and_wait(walk, by_id(walk, "reset_outbound"))
    walk.inspect(LEVEL)
    if "pending" not in row_of(walk, called) or element_text(walk, "write_done") != "Saved.":
        raise walk_failed("after Reset the row reads %r (%r)" % (row_of(walk, called), element_text(walk, "write_done")))
    outbound_run(walk, context, 2)
    again = page_shows(walk, "dom_account.htm", LEVEL, "outbound_table", [called, "answered"])

    # Delete with nothing ticked changes nothing and says so; the head box
    # ticks every row and Delete empties the list.
    walk_queue_conference.confirmed(walk, LEVEL, by_id(walk, "delete_outbound"))
    if "No row was ticked" not in element_text(walk, "write_refused") or called not in element_text(
            walk, "outbound_table"):
        raise walk_failed("Delete with nothing ticked: %r" % element_text(walk, "write_refused"))
    by_id(walk, "outbound_tick_all").click()
    walk_queue_conference.confirmed(walk, LEVEL, by_id(walk, "delete_outbound"))
    if element_text(walk, "write_done") != "Deleted." or not by_id(walk, "outbound_empty").is_displayed():
        raise walk_failed("after Delete the list reads %r (%r)" % (
            element_text(walk, "outbound_table"), element_text(walk, "write_done")))
    walk.shoot("outbound_emptied")
    walk_bulk_records.back_to_super_admin(walk, context)
    return ("queue %s called %s for agent %s (%r), again after Reset (%r); a second add was refused (%r) and "
            "the ticked-all list was deleted" % (QUEUE, called, agent, answered.splitlines()[-1],
                                                 again.splitlines()[-1], beside))


if __name__ == "__main__":
    feature_walk.main("queue_calls", [("a queue calls its list of numbers out", step_outbound_list)])
