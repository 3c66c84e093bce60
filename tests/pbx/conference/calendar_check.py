#!/usr/bin/python3
"""Reads conference calendars with python3-icalendar and prints what it sees.

calendar_check.py file PATH   one calendar object (the downloaded form)
calendar_check.py mails DIR   every DIR/mail-N.eml the SMTP sink stored

For each calendar: "calendar" (or "mail" with to=, content_type=, subject=
first), then one key=value line per property of the calendar and of each
event, values as icalendar decodes them, and "events=N". Unparseable input
prints "error=...".
"""
import email
import email.policy
import glob
import os
import sys

import icalendar


def show(text):
    try:
        calendar = icalendar.Calendar.from_ical(text)
    except Exception as failure:  # what the parser refuses is the finding
        print("error=%s" % failure)
        return
    for key in ("VERSION", "METHOD", "PRODID"):
        print("%s=%s" % (key.lower(), calendar.get(key, "")))
    events = calendar.walk("VEVENT")
    print("events=%d" % len(events))
    for event in events:
        names = [name for name, _ in event.property_items(recursive=False)]
        print("properties=%s" % ",".join(sorted(set(names) - {"BEGIN", "END"})))
        for key in ("SUMMARY", "DESCRIPTION", "LOCATION", "UID", "ORGANIZER"):
            print("%s=%s" % (key.lower(), str(event.get(key, "")).replace("\n", "\\n")))
        for key in ("DTSTART", "DTEND"):
            print("%s=%s" % (key.lower(), int(event.decoded(key).timestamp())))
        attendees = event.get("ATTENDEE", [])
        if not isinstance(attendees, list):
            attendees = [attendees]
        for attendee in attendees:
            print("attendee=%s|%s" % (attendee, attendee.params.get("ROLE", "")))
        print("alarms=%d" % len(event.walk("VALARM")))


def main():
    mode, where = sys.argv[1], sys.argv[2]
    if mode == "file":
        with open(where, "rb") as source:
            print("calendar")
            show(source.read())
        return
    paths = sorted(glob.glob(os.path.join(where, "mail-*.eml")),
                   key=lambda p: int(p.rsplit("-", 1)[1].split(".")[0]))
    for path in paths:
        with open(path, "rb") as source:
            message = email.message_from_binary_file(source, policy=email.policy.default)
        print("mail")
        print("to=%s" % message["To"])
        print("content_type=%s;method=%s;charset=%s" % (message.get_content_type(), message.get_param("method"),
                                                        message.get_content_charset()))
        print("subject=%s" % message["Subject"])
        show(message.get_payload(decode=True))


main()
