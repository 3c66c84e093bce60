#!/usr/bin/env python3
"""The system status page's inside views, read by the super administrator:
the server's own addresses, its DNS servers as the host's resolver file
names them, the SIP packet counts grown by a phone's registration, the DNS
cache, every registration of all domains with that phone's row, a CSTA
client's monitor with its session and the cached audio files; the cache of
own-address choices emptied by its button with the page's notice; and a
domain administrator kept from it all.

Usage: walk_status_views.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import re
import shutil
import sys

import admin_walk
import feature_walk
from feature_walk import by_id
import started_server
import walk_bulk_records
from admin_walk import element_text, send_and_wait, walk_failed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "soap", "csta", "network"))
import csta_client  # noqa: E402

LEVEL = "admin"
PHONE_PORT = 5150


def need(program):
    if shutil.which(program) is None:
        started_server.missing_peer(program + " is missing")


def resolver_servers():
    """The name servers of the resolver file the server reads, as it reads
    them: addresses only, each once, in the file's order."""
    servers = []
    try:
        with open("/etc/resolv.conf", encoding="utf-8", errors="replace") as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0] == "nameserver" and re.fullmatch(r"[0-9a-fA-F.:]+", words[1]):
                    if words[1] not in servers:
                        servers.append(words[1])
    except OSError:
        pass
    return servers


def monitoring_client(context):
    """A CSTA client signed in as the walk's user that monitors the user's
    own device: the client, its session id and the device."""
    client = csta_client.CstaClient(context.server.http_port)
    _, answer = client.start_session(context.user[0], context.user[1], domain=context.domain)
    session = csta_client.element(answer, "sessionID")
    if not session:
        raise walk_failed("the CSTA session did not start: %r" % answer)
    device = "%s@%s" % (context.user[0], context.domain)
    client.send(b"0002", '<MonitorStart xmlns="%s"><monitorObject><deviceObject>%s</deviceObject>'
                '</monitorObject></MonitorStart>' % (csta_client.NS4, device))
    _, answer = client.read()
    if csta_client.root(answer) != "MonitorStartResponse":
        raise walk_failed("the CSTA monitor did not start: %r" % answer)
    return client, session, device


def table_rows(walk, table_id):
    from selenium.webdriver.common.by import By
    return [[cell.text.strip() for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in walk.driver.find_elements(By.CSS_SELECTOR, "#%s > tbody > tr" % table_id)]


def shown(walk, element_id):
    return by_id(walk, element_id).is_displayed()


def step_views(walk, context):
    need("sipp")
    context.phone_pages.append(("reg_index.htm", "status_views"))
    if not walk_bulk_records.register(context, context.phones[0][0], context.phones[0][1], PHONE_PORT):
        raise walk_failed("%s did not register" % context.phones[0][0])
    client, session, device = monitoring_client(context)
    try:
        walk.open("reg_index.htm", LEVEL)
        notes = []
        # The network card.
        own = element_text(walk, "own_addresses").split()
        if "127.0.0.1" not in own:
            raise walk_failed("the own addresses read %r" % own)
        servers = resolver_servers()
        dns = element_text(walk, "dns_servers")
        if dns != (" ".join(servers) if servers else "No DNS Servers available"):
            raise walk_failed("the DNS servers read %r where the resolver file names %r" % (dns, servers))
        packets = re.fullmatch(r"Tx: (\d+) Rx: (\d+)", element_text(walk, "sip_packets"))
        # The phone's two REGISTERs came in, a challenge and a 200 went out.
        if not packets or int(packets.group(1)) < 2 or int(packets.group(2)) < 2:
            raise walk_failed("the SIP packets read %r" % element_text(walk, "sip_packets"))
        if not re.search(r"Number of DNS entries in the cache\s*\d+", element_text(walk, "dns_cache_table")):
            raise walk_failed("the DNS cache reads %r" % element_text(walk, "dns_cache_table"))
        notes.append("addresses %s, DNS %r, %s" % (" ".join(own), dns, packets.group(0)))
        # Every registration of the installation, the phone's among them.
        rows = table_rows(walk, "binding_table")
        if not any(row[:2] == [context.domain, context.phones[0][0]] and ":%d" % PHONE_PORT in row[2]
                   for row in rows):
            raise walk_failed("the registrations of all domains are %r" % rows)
        if shown(walk, "binding_empty"):
            raise walk_failed("the registrations card says nothing is registered beside its rows")
        # The CSTA client's monitor, one row with its session.
        monitors = table_rows(walk, "csta_table")
        if len(monitors) != 1 or monitors[0][1:] != [session, device] or not monitors[0][0].isdigit():
            raise walk_failed("the CSTA monitors are %r, wanted one of %s on %s" % (monitors, session, device))
        if shown(walk, "csta_empty"):
            raise walk_failed("the CSTA card says no monitor beside its row")
        notes.append("%d registration(s), monitor %s" % (len(rows), monitors[0]))
        # The cached audio files agree with their count: rows, or the
        # empty state when the count is nought.
        cached = int(element_text(walk, "audio_cache_files"))
        files = table_rows(walk, "audio_cache_table")
        if len(files) != cached or shown(walk, "audio_cache_empty") != (cached == 0):
            raise walk_failed("%d cached audio files counted, listed %r" % (cached, files))
        if not re.fullmatch(r"Duration\([^)]*\): trunk = \d+, extension = \d+, ivr = \d+",
                            element_text(walk, "call_records")):
            raise walk_failed("the call records read %r" % element_text(walk, "call_records"))
        walk.shoot("status_views")
    finally:
        client.sock.close()
    # The monitor goes with its client's connection.
    def no_monitor():
        walk.open("reg_index.htm", LEVEL)
        return shown(walk, "csta_empty")

    if not started_server.wait_until(no_monitor, 20, 0.5):
        raise walk_failed("the CSTA monitor is still listed after its client left: %r" % table_rows(walk, "csta_table"))

    # The address cache emptied by its button: the page says so, and the
    # server did it.
    send_and_wait(walk, by_id(walk, "reset_ip_cache"))
    walk.inspect(LEVEL)
    said = walk.driver.find_element("tag name", "main").text
    if walk.page_name() != "reg_index.htm" or "Cleared." not in said:
        raise walk_failed("after emptying the address cache %s says %r" % (walk.page_name(), said[:300]))
    if "emptied the cache of own-address choices" not in context.server.log_text():
        raise walk_failed("the server's log does not tell the address cache was emptied")
    walk.shoot("address_cache_emptied")
    notes.append("address cache emptied")
    return "; ".join(notes)


VIEW_MARKERS = ("dns_cache_table", "binding_table", "csta_table", "reset_ip_cache", "Number of DNS entries")


def status_page_for(context, cookie):
    """The status and the view markers of the status page fetched with the
    session cookie."""
    status, _, body = context.server.get("/reg_index.htm", cookie=cookie, host=context.domain)
    text = body.decode("utf-8", "replace")
    return status, [marker for marker in VIEW_MARKERS if marker in text]


def step_domain_admin(walk, context):
    """The same request that brings the super administrator the views is
    refused to a domain administrator, with nothing of them."""
    status, seen = status_page_for(context, walk.session_cookie())
    if status != 200 or len(seen) != len(VIEW_MARKERS):
        raise walk_failed("the super administrator's status page was answered %d with %s" % (status, seen))
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", admin_walk.DOMAIN_ADMIN[0], admin_walk.DOMAIN_ADMIN[1],
                 admin_walk.start_page(walk))
    status, seen = status_page_for(context, walk.session_cookie())
    if status != 403 or seen:
        raise walk_failed("a domain administrator's status page was answered %d showing %s" % (status, seen))
    walk.sign_out("domain_admin")
    admin_walk.enter_domain(walk, context)
    return "a domain administrator's request for the status page answered %d" % status


if __name__ == "__main__":
    feature_walk.main("status_views", [
        ("the status page's network, registration, CSTA and audio views", step_views),
        ("a domain administrator kept out", step_domain_admin),
    ])
