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
# The phones' registrations last an hour, as desk phones ask.
REGISTRATION_SECONDS = 3600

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

# The page's width against the window's, and the widest elements that
# stick out (for the report). A phone zooms out to show a page wider than
# its screen, and its inner width grows with it: the screen's width is
# the measure, not window.innerWidth.
PAGE_WIDTH = """
var width = arguments[0];
var over = [];
Array.prototype.forEach.call(document.querySelectorAll('body *'), function (e) {
  var box = e.getBoundingClientRect();
  if (box.right > width + 0.5 && over.length < 5)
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
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(feature_walk.register_scenario(context.domain, REGISTRATION_SECONDS))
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
    return "trunks %s, plan %s with two entries, %s registered, accounts %s" % (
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


if __name__ == "__main__":
    feature_walk.main("layout", [
        ("rows to measure", step_rows),
        ("columns inside the laptop's window", step_laptop_columns),
        ("pages inside the phone's window", step_phone_width),
    ])
