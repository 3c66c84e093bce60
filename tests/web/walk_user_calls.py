#!/usr/bin/env python3
"""The user's conferences, recordings and messages. The domain's
administrator makes a conference room that takes bookings, and another
domain has a room of its own. User 200 books a conference in the room from
the home page's Conferences card: the booking is listed there with 200's
PINs, and the room's page shows it among all of the room's bookings with
200 as its moderator, seen by the domain's administrator. The other
domain's room forged into 200's form books nothing. On the status page
200 messages colleague 201, whose phone (a sipp peer registered as 201)
receives the MESSAGE, and the page says the message went to one phone. The
history page's Recordings card says there is nothing to hear, as its data
file gives no recording.

Usage: walk_user_calls.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import glob
import json
import os
import subprocess

import admin_walk
import feature_walk
from admin_walk import DOMAIN_ADMIN, element_text, fill, page_shows, send_and_wait, walk_failed
from feature_walk import by_id, choose
from started_server import wait_until

ROOM = "720"
OTHER_DOMAIN = "other.test"
OTHER_ROOM = "730"
BOOKING = "Quarterly review"
PHONE_PORT = 5140
MESSAGE_TEXT = "Lunch at noon?"

# The colleague's phone: takes one MESSAGE and answers it.
MESSAGE_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="take a message">
  <recv request="MESSAGE"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]m[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
</scenario>
"""


def booking_rows(walk, table):
    from selenium.webdriver.common.by import By
    return [row.text for row in walk.driver.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table) if row.text]


def step_rooms(walk, context):
    """The domain's administrator makes a room for bookings; another domain
    gets a room of its own."""
    from walk_queue_conference import account_id, made_from_accounts_page, save
    level = "admin"
    made_from_accounts_page(walk, level, ROOM, "Conference room")
    fill(walk, "conf_name", "Board room")
    choose(walk, "conf_type", "scheduled")
    save(walk, level, "save_conference")
    context.room_page = "dom_account.htm?id=%s" % account_id(walk, level, ROOM)
    if booking_rows(walk, "all_booking_table"):
        raise walk_failed("a new room lists bookings: %r" % booking_rows(walk, "all_booking_table"))
    walk.shoot("room_without_bookings")

    walk.open("reg_domains.htm", level)
    fill(walk, "domain_name", OTHER_DOMAIN)
    admin_walk.click(walk, "create_domain")
    page_shows(walk, "reg_domains.htm", level, "domain_table", [OTHER_DOMAIN])
    answer = admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % OTHER_DOMAIN,
                                     {"type": "conferences", "account_ext": OTHER_ROOM})
    if not isinstance(answer, dict):
        raise walk_failed("room %s of %s was not made: %r" % (OTHER_ROOM, OTHER_DOMAIN, answer))
    return "room %s takes bookings; %s has room %s" % (ROOM, OTHER_DOMAIN, OTHER_ROOM)


def book(walk, room, name):
    from selenium.webdriver.support.ui import Select
    walk.open("usr_index.htm", "user")
    select = Select(by_id(walk, "room"))
    # A room the page does not offer is put in as a forged form would.
    if room not in [option.get_attribute("value") for option in select.options]:
        walk.driver.execute_script(
            "var option = document.createElement('option'); option.value = arguments[0];"
            "option.text = arguments[0]; document.getElementById('room').appendChild(option);", room)
    select.select_by_value(room)
    fill(walk, "booking_name", name)
    fill(walk, "booking_date", "12/30/2098")
    fill(walk, "booking_start", "10:00")
    fill(walk, "booking_end", "11:00")
    send_and_wait(walk, by_id(walk, "create_booking"))
    walk.inspect("user")


def step_user_books(walk, context):
    """200 books the room from its home page and sees the booking in its
    list; the other domain's room books nothing."""
    from selenium.webdriver.support.ui import Select
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", context.user[0], context.user[1], admin_walk.start_page(walk))
    walk.open("usr_index.htm", "user")
    offered = [option.get_attribute("value") for option in Select(by_id(walk, "room")).options]
    if offered != [ROOM]:
        raise walk_failed("the booking form offers the rooms %r" % offered)
    if booking_rows(walk, "booking_table") or not by_id(walk, "bookings_empty").is_displayed():
        raise walk_failed("200's list is not empty before booking: %r" % booking_rows(walk, "booking_table"))

    book(walk, ROOM, BOOKING)
    listed = page_shows(walk, "usr_index.htm", "user", "booking_table", [BOOKING, ROOM])
    rows = booking_rows(walk, "booking_table")
    if len(rows) != 1:
        raise walk_failed("200's list holds %r after one booking" % rows)
    walk.shoot("user_booking_listed")

    book(walk, OTHER_ROOM, "Forged booking")
    walk.open("usr_index.htm", "user")
    if booking_rows(walk, "booking_table") != rows or "Forged booking" in element_text(walk, "booking_table"):
        raise walk_failed("the other domain's room was booked: %r" % booking_rows(walk, "booking_table"))
    context.user_phone_pages.append(("usr_index.htm", "conferences"))
    return "200 booked %r and lists it as %r; the other domain's room booked nothing" % (BOOKING, listed)


def step_message(walk, context):
    """200 messages 201 from the status page: 201's phone receives the text
    and the page counts one phone."""
    colleague, password = context.phones[1]
    feature_walk.register_with_sipp(context, colleague, password, PHONE_PORT, 300)
    folder = os.path.join(context.folder, "colleague")
    os.makedirs(folder, exist_ok=True)
    scenario = os.path.join(folder, "message.xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(MESSAGE_SCENARIO)
    phone = subprocess.Popen(
        ["sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", str(PHONE_PORT), "-m", "1", "-nostdin",
         "-timeout", "40", "-trace_msg"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=folder)
    context.peers["colleague"] = phone

    walk.open("usr_status.htm", "user")
    if by_id(walk, "send_message") is None or walk.driver.find_elements("id", "im_delivered"):
        raise walk_failed("the status page shows a delivered count before any message")
    fill(walk, "im_dest", colleague)
    fill(walk, "im_msg", MESSAGE_TEXT)
    send_and_wait(walk, by_id(walk, "send_im"))
    walk.inspect("user")
    count = element_text(walk, "im_delivered_count")
    walk.shoot("user_message_sent")
    if count != "1":
        raise walk_failed("the page counts %r phones for the message to %s" % (count, colleague))
    if not wait_until(lambda: phone.poll() is not None, 30, 0.2) or phone.returncode != 0:
        raise walk_failed("201's phone did not take a MESSAGE (sipp %r)" % phone.poll())
    logs = glob.glob(os.path.join(folder, "*_messages.log"))
    received = open(logs[0], errors="replace").read() if logs else ""
    if MESSAGE_TEXT not in received or "MESSAGE sip:%s@" % colleague not in received:
        raise walk_failed("201's phone received %r" % received[-1500:])
    context.user_phone_pages.append(("usr_status.htm", "messages"))
    return "the MESSAGE reached 201's phone with its text; the page counted %s phone" % count


def step_recordings(walk, context):
    """The history page's Recordings card: nothing to hear, as the data file
    the card reads lists nothing for 200."""
    walk.open("usr_history.htm", "user")
    if not wait_until(lambda: by_id(walk, "recordings_empty").is_displayed(), 20, 0.2):
        raise walk_failed("the Recordings card does not show its empty state")
    if by_id(walk, "recording_table").is_displayed():
        raise walk_failed("the Recordings card shows a table with nothing in it")
    data = walk.driver.execute_async_script(
        "var done = arguments[arguments.length - 1]; var request = new XMLHttpRequest();"
        "request.open('GET', 'usr_recordings.txt'); request.onload = function () {"
        "done([request.status, request.responseText]); }; request.send(null);")
    if data[0] != 200 or json.loads(data[1]) != []:
        raise walk_failed("the recordings data file answered %r" % data)
    walk.shoot("user_recordings_empty")
    context.user_phone_pages.append(("usr_history.htm", "recordings"))
    return "the card shows its empty state; the data file gives []"


def step_room_bookings(walk, context):
    """The domain's administrator sees 200's booking among the room's
    bookings, 200 its moderator."""
    level = "domain_admin"
    walk.sign_out("user")
    walk.sign_in(level, DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], admin_walk.start_page(walk))
    shown = page_shows(walk, context.room_page, level, "all_booking_table", [BOOKING, context.user[0]])
    rows = booking_rows(walk, "all_booking_table")
    if len(rows) != 1 or "Forged booking" in shown:
        raise walk_failed("the room's page lists the bookings %r" % rows)
    walk.shoot("room_all_bookings")
    context.phone_pages.append((context.room_page, "room_bookings"))
    return "the room's page lists %r" % rows


feature_walk.main("user_calls", [
    ("the rooms are made", step_rooms),
    ("the user books a conference", step_user_books),
    ("the user messages a colleague", step_message),
    ("the user's recordings card", step_recordings),
    ("the room's page shows the user's booking", step_room_bookings),
])
