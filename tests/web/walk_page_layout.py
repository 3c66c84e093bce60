#!/usr/bin/env python3
"""The pages' layout at the two window sizes administrators use most: a
laptop's 1366 by 900 and a phone's 390 by 844. With two trunks, a dial plan
of two entries and two registered phones, every column of the trunk list,
the dial plan's entries and the registrations ends inside the laptop's
window and inside the card that scrolls it (none is cut while the window
has room); and every page the three levels reach through their tabs, with
the pages of a trunk, a dial plan and accounts of several kinds, is no
wider than the phone's window. Beside the layout, the pages that said
what they did not show: the provisioning parameters saved from their page,
the dial plan's entry fields labelled with a new entry on the domain's
first trunk, the administrators and overview naming their domain, the
user's Queues page and directory, and the registrations in words.

Usage: walk_page_layout.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER
"""
import os
import subprocess
import urllib.parse

import admin_walk
import feature_walk
from admin_walk import element_text, fill, send_and_wait, walk_failed
from feature_walk import by_id
import walk_trunk_dialplan as trunk_walk

LEVEL = "admin"
LAPTOP = (1366, 900)
PHONE = (390, 844)
TRUNKS = [("Carrier east", "gateway", "127.0.0.3:5060"), ("Carrier west", "gateway", "127.0.0.4:5060")]
PLAN = "Outside"
# Accounts of the kinds whose pages hold the widest controls, by REST type.
ACCOUNTS = {"400": "hoots", "500": "acds", "600": "ivrnodes", "700": "conferences"}
# The phones' registrations last an hour, as desk phones ask, and say so
# in their Contact as well as in Expires, as many do.
REGISTRATION_SECONDS = 3600
# A contact of the company directory, whose number the user's page offers
# to call.
DIRECTORY_CONTACT = ("Grace", "Hopper", "+14155550101")

# The cells of a table that end beyond the window or beyond an ancestor
# that clips them (a card scrolling sideways hides what it cannot show).
CUT_CELLS = """
var table = document.getElementById(arguments[0]);
if (!table) return null;
function clip_right(element) {
  var right = window.innerWidth;
  for (var e = element.parentElement; e && e !== document.documentElement; e = e.parentElement) {
    if (getComputedStyle(e).overflowX !== 'visible') right = Math.min(right, e.getBoundingClientRect().right);
  }
  return right;
}
var rows = Array.prototype.filter.call(table.querySelectorAll('tbody tr'), function (r) { return r.cells.length > 1; });
var cut = [];
Array.prototype.forEach.call(table.querySelectorAll('th, td'), function (cell) {
  var box = cell.getBoundingClientRect();
  if (box.width === 0) return;
  var limit = clip_right(cell);
  if (box.right > limit + 0.5)
    cut.push((cell.textContent.trim().slice(0, 24) || cell.tagName) + ' ends at ' + Math.round(box.right) +
             ' beyond ' + Math.round(limit));
});
return {rows: rows.length, cut: cut, window: window.innerWidth};
"""

# The page's width against the window's, and the elements that stick out
# (for the report; those inside a part that scrolls sideways are hidden by
# it). A phone zooms out to show a page wider than its screen, and its
# inner width grows with it: the screen's width is the measure, not
# window.innerWidth.
PAGE_WIDTH = """
var width = arguments[0];
var over = [];
function clipped(e) {
  for (var p = e.parentElement; p && p !== document.body; p = p.parentElement)
    if (getComputedStyle(p).overflowX !== 'visible') return true;
  return false;
}
Array.prototype.forEach.call(document.querySelectorAll('body *'), function (e) {
  var box = e.getBoundingClientRect();
  if (box.right > width + 0.5 && over.length < 5 && !clipped(e))
    over.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + ' to ' + Math.round(box.right));
});
return {scroll: document.documentElement.scrollWidth, window: width, over: over};
"""


def window_size(walk, size):
    """The window as a device of that size shows pages: a phone's is a
    mobile view with touch, a laptop's a plain one."""
    width, height = size
    mobile = width < 600
    walk.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    walk.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile})


def columns_inside(walk, page, table_id, label, cut, least_rows=2):
    """Opens the page and finds every cell of the table inside the window
    and its card (the cells that are not go to cut); the number of rows
    measured."""
    walk.open(page, LEVEL)
    walk.shoot("%s_laptop_%s" % (LEVEL, label))
    found = walk.driver.execute_script(CUT_CELLS, table_id)
    if found is None:
        raise walk_failed("%s has no table %s" % (page, table_id))
    if found["rows"] < least_rows:
        raise walk_failed("%s shows %d rows in %s, too few to measure" % (page, found["rows"], table_id))
    if found["cut"]:
        cut.append("%s cuts the columns of %s: %s" % (page, table_id, "; ".join(found["cut"])))
    return found["rows"]


def register(context, extension, password, port):
    scenario = os.path.join(context.folder, "register_layout.xml")
    contact = "Contact: <sip:[service]@[local_ip]:[local_port]>"
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(feature_walk.register_scenario(context.domain, REGISTRATION_SECONDS).replace(
            contact, contact + ";expires=%d" % REGISTRATION_SECONDS))
    done = subprocess.run(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-s", extension, "-au", extension, "-ap", password,
         "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-recv_timeout", "10000", "-timeout", "30"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder, timeout=60)
    if done.returncode != 0:
        raise walk_failed("%s did not register" % extension)


def step_rows(walk, context):
    """The rows the tables are measured with: two trunks, a plan with an
    entry to each, two registered phones and accounts of several kinds."""
    context.trunks = [trunk_walk.make_trunk(walk, name, kind, address) for name, kind, address in TRUNKS]
    context.plan = trunk_walk.make_plan(walk, PLAN)
    trunk_walk.add_entry(walk, "10", TRUNKS[0][0], "9*", "*")
    trunk_walk.add_entry(walk, "20", TRUNKS[1][0], "00*", "+*", cmc=True)
    for number, (extension, password) in enumerate(context.phones):
        register(context, extension, password, 5200 + number)
    for account, kind in ACCOUNTS.items():
        answer = admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % context.domain,
                                         {"type": kind, "account": account})
        if not isinstance(answer, dict):
            raise walk_failed("account %s (%s) was not made: %r" % (account, kind, answer))
    admin_walk.page_shows(walk, "dom_registrations.htm", LEVEL, "registration_table",
                          [extension for extension, _ in context.phones])
    walk.open("dom_adrbook.htm", LEVEL)
    for field, value in zip(("new_first", "new_last", "new_number"), DIRECTORY_CONTACT):
        fill(walk, field, value)
    send_and_wait(walk, by_id(walk, "add_contact"))
    walk.inspect(LEVEL)
    admin_walk.page_shows(walk, "dom_adrbook.htm", LEVEL, "adrbook_table", [DIRECTORY_CONTACT[1]])
    return "trunks %s, plan %s with two entries, %s registered, accounts %s, a directory contact" % (
        ", ".join(name for name, _, _ in TRUNKS), PLAN, " and ".join(e for e, _ in context.phones),
        ", ".join(ACCOUNTS))


def step_laptop_columns(walk, context):
    window_size(walk, LAPTOP)
    cut = []
    measured = [
        columns_inside(walk, "dom_trunks.htm", "trunk_table", "trunks", cut),
        columns_inside(walk, "dom_dialplan_edit.htm?dialplan=" + context.plan, "entry_table", "dial_plan", cut),
        columns_inside(walk, "dom_registrations.htm", "registration_table", "registrations", cut),
    ]
    if cut:
        raise walk_failed("at %d px %s" % (LAPTOP[0], " | ".join(cut)))
    return "at %dx%d every column of the trunk list (%d rows), the dial plan's entries (%d) and the " \
           "registrations (%d) ends inside the window and its card" % (LAPTOP + tuple(measured))


class phone_pages:
    """Opens pages at the phone's width and keeps those wider than it."""

    def __init__(self, walk):
        self.walk = walk
        self.opened = []
        self.wide = []

    def measure(self, level, label):
        found = self.walk.driver.execute_script(PAGE_WIDTH, PHONE[0])
        self.opened.append(label)
        self.walk.shoot("%s_phone_%s" % (level, label.replace("?", "_").replace("=", "_")))
        if found["scroll"] > found["window"]:
            self.wide.append("%s is %d px wide (%s)" % (label, found["scroll"], ", ".join(found["over"])))

    def open(self, level, page):
        self.walk.open(page, level)
        self.measure(level, page)

    def every_tab(self, level, landing):
        """The landing page and every page its tabs reach."""
        self.open(level, landing)
        seen = [landing]
        queue = self.walk.own_links()
        while queue and len(seen) < 80:
            page = queue.pop(0)
            if page in seen:
                continue
            seen.append(page)
            self.open(level, page)
            queue.extend(link for link in self.walk.own_links() if link not in seen)


def account_address(walk, account):
    """The address of the account's page, from its link in the account list."""
    from selenium.webdriver.common.by import By
    admin_walk.page_shows(walk, "dom_accounts.htm", LEVEL, "account_table", [account])
    return walk.driver.find_element(By.LINK_TEXT, account).get_attribute("href").split("/")[-1]


def step_phone_width(walk, context):
    window_size(walk, PHONE)
    pages = phone_pages(walk)
    pages.every_tab(LEVEL, "reg_index.htm")
    admin_walk.enter_domain(walk, context)
    pages.every_tab(LEVEL, "dom_index.htm")
    addresses = ["dom_trunk.htm?trunk=" + context.trunks[0], "dom_dialplan_edit.htm?dialplan=" + context.plan]
    addresses += [account_address(walk, account) for account in [e for e, _ in context.phones] + list(ACCOUNTS)]
    for address in addresses:
        pages.open(LEVEL, address)
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", context.user[0], context.user[1], admin_walk.start_page(walk))
    pages.every_tab("user", "usr_index.htm")
    if pages.wide:
        raise walk_failed("at %d px: %s" % (PHONE[0], "; ".join(pages.wide)))
    return "at %dx%d none of %d pages is wider than the window: %s" % (
        PHONE + (len(pages.opened), " ".join(pages.opened)))


# The entry table's fields a screen reader cannot name: neither an
# aria-label nor a label element.
UNNAMED_FIELDS = """
return Array.prototype.filter.call(
  document.querySelectorAll('#entry_table input:not([type=hidden]), #entry_table select'),
  function (field) {
    var label = (field.getAttribute('aria-label') || '').trim();
    return !label && !(field.labels && field.labels.length);
  }).map(function (field) { return field.name; });
"""


def step_pages_say_what_they_show(walk, context):
    """The pages that confused: each now shows what it says."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    window_size(walk, LAPTOP)
    notes = []
    # The dial plan: every entry field named; a new entry on the domain's
    # first trunk.
    walk.open("dom_dialplan_edit.htm?dialplan=" + context.plan, LEVEL)
    unnamed = walk.driver.execute_script(UNNAMED_FIELDS)
    if unnamed:
        raise walk_failed("the dial plan's fields %s have no name" % unnamed)
    first = Select(walk.driver.find_element(By.NAME, "dpb0")).first_selected_option.text
    if first != TRUNKS[0][0]:
        raise walk_failed("a new dial plan entry starts on %r, not the domain's first trunk" % first)
    notes.append("every dial plan field named, a new entry on %s" % first)
    # The registrations: the Contact without its parameters.
    contacts = admin_walk.page_shows(walk, "dom_registrations.htm", LEVEL, "registration_table",
                                     [extension for extension, _ in context.phones])
    if "expires=" in contacts or "<sip:200@127.0.0.1:5200>" not in contacts:
        raise walk_failed("the registrations read %r" % contacts)
    notes.append("registered contacts shown without their parameters")
    # The button profiles from the shipped templates, in words.
    profiles = admin_walk.page_shows(walk, "dom_extb.htm", LEVEL, "button_profiles",
                                     ["Attendant console", "Grandstream GXP"])
    if "attendant_console" in profiles or "grandstream_gxp" in profiles:
        raise walk_failed("the button profiles read %r" % profiles)
    notes.append("button profiles in words")
    # The overview names its domain.
    walk.open("dom_index.htm", LEVEL)
    heading = walk.driver.find_element(By.TAG_NAME, "h1").text
    if context.domain not in heading:
        raise walk_failed("the domain's overview is headed %r" % heading)
    # The administrators of the domain entered, and the one signed in.
    walk.open("reg_admins.htm", LEVEL)
    domain_heading = walk.driver.find_element(By.CSS_SELECTOR, "#domain_admins h2").text
    signed_in = element_text(walk, "signed_in_admin")
    if context.domain not in domain_heading or not signed_in.startswith(context.admin[0] + " "):
        raise walk_failed("the administrators page heads its domain list %r and lists the signed-in one as %r" % (
            domain_heading, signed_in))
    notes.append("overview headed %r, administrators %r with %r" % (heading, domain_heading, signed_in))
    # The provisioning parameters saved from their page and kept.
    walk.open("reg_pnp.htm", LEVEL)
    fill(walk, "yealink_firmware", "T46S-66.86.0.15.rom")
    send_and_wait(walk, by_id(walk, "save_pnp"))
    walk.inspect(LEVEL)
    walk.open("reg_pnp.htm", LEVEL)
    kept = feature_walk.value_of(walk, "yealink_firmware")
    if kept != "T46S-66.86.0.15.rom":
        raise walk_failed("the provisioning parameter reads %r after its Save" % kept)
    notes.append("a provisioning parameter saved and kept")
    return "; ".join(notes)


def step_user_pages(walk, context):
    """The user's Queues page with no queue to watch, and the company
    directory's links on the page's own address."""
    from selenium.webdriver.common.by import By
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", context.user[0], context.user[1], admin_walk.start_page(walk))
    walk.open("usr_acd.htm", "user")
    said = element_text(walk, "queue_choose")
    tabs = walk.driver.find_elements(By.CSS_SELECTOR, "#queue-tabs a")
    if tabs or not said or "above" in said:
        raise walk_failed("with no queue to watch the Queues page shows %d tabs and says %r" % (len(tabs), said))
    walk.open("usr_adrbook.htm", "user")
    origin = "%s://%s" % urllib.parse.urlsplit(walk.driver.current_url)[:2]
    links = [link.get_attribute("href") for link in walk.driver.find_elements(By.CSS_SELECTOR, "#domain_table a[href]")]
    elsewhere = [link for link in links if not link.startswith(origin + "/")]
    if not links or elsewhere:
        raise walk_failed("the company directory's links %r leave %s" % (links, origin))
    walk.sign_out("user")
    admin_walk.enter_domain(walk, context)
    return "the Queues page says %r; %d directory links on %s" % (said, len(links), origin)


if __name__ == "__main__":
    feature_walk.main("layout", [
        ("rows to measure", step_rows),
        ("columns inside the laptop's window", step_laptop_columns),
        ("pages say what they show", step_pages_say_what_they_show),
        ("the user's pages", step_user_pages),
        ("pages inside the phone's window", step_phone_width),
    ])
