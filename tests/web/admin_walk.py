#!/usr/bin/python3
"""The administration pages walked in headless Chromium as a new
administrator would, in a desktop window and in a phone-sized one (whose
walk starts from phone_login.htm with a phone's User-Agent).

vantrel starts on a fresh working directory as scripts/run leaves it: no
vantrel.dat (the server finds the build's beside the program) and a pbx.xml
with no administrator password (only the web log level the walk reads), so
the administrator signs in, on the page, the phone page and REST, with the
password the first start wrote to admin_password.txt. Every page the walk opens is saved as a screenshot in the output
folder. Any console error, failed resource load or answer of 400 or more
the browser meets fails the walk; so does a page with "{ssi", "{lng" or
"[[" left in it, a link whose query carries an action key of the form
dispatcher that changes state (such a link does nothing: the dispatcher
takes those only from a POST with the session's token; the keys are read
from its table by tools/web_action_keys.py), and a "Dictionary: Item" miss
in the server's log. From
each landing page the walk opens every tab and sub tab (the page's links to
its own pages without a query, sign-out aside).

The steps (each names the issue that turns it on while it is off):
  1. sign in as super administrator; the status page shows the version
     the binary reports, the build date, the uptime with its memory and
     cache figures, today's usage peaks and the copyright; the access list
     and the provisioning parameters show the rows the fresh directory
     holds, typed text as text, and the blocked address's delete icon
     removes it from the list;
  2. create domain "walk.test" from the domain page, and its
     administrator through the domain's configuration resource;
  3. create extensions 200 and 201 with passwords, and through REST a
     queue 600 that 200 may watch;
  4. create a trunk to a sipp registrar on 127.0.0.2:5070;
  5. register baresip as 200 and 201: the registrations page lists both,
     the overview counts them, and 200's account page (from the account
     list) shows its phone and offers the domain's dial plans, and the
     plan chosen and saved there is still chosen when the page is opened
     again;
  6. 200 calls 201: the system's calls page lists the call while it rings
     and is answered, with its call object, and the domain administrator's
     calls page lists it until its delete icon ends it;
  7. sign out; sign in as the domain administrator and as user 200: each
     sees its landing page and nothing of the system pages, and the user's
     Queues page opens the live view of queue 600 from its tab.
The phone-sized window runs steps 1 and 7; the steps that make things run
once, in the desktop window. While steps 2 to 4 are off, steps 5 to 7 (and
step 3 while step 2 is off, its domain administrator signed in) run on a
second server with the domain and accounts of tests/data/two_extensions
(domain pbx.example.test, extensions 40 and 41, user 40) and a domain
administrator written into its tables.

Usage: admin_walk.py --vantrel BINARY --data TEST_DATA
                     --files WEB_FILES --out SCREENSHOT_FOLDER
Exit status 0 when every step that is on passed, 77 when a peer is missing
(outside CI), 1 otherwise.
"""
import argparse
import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
# The scripts of this folder import each other; no run leaves compiled
# copies in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wiring"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))

import started_server  # noqa: E402
import web_action_keys  # noqa: E402
from started_server import wait_until  # noqa: E402

ADMIN = ("admin", "walk-admin-Pw7")
# The domain, the phones' extensions with their SIP passwords and the user
# who signs in with a web password: those the walk makes, and those of the
# test data that stand in while the walk cannot make them.
WALK_DOMAIN = "walk.test"
WALK_PHONES = [("200", "walk-200-Pw7"), ("201", "walk-201-Pw7")]
WALK_USER = ("200", "walk-user-Pw7")
TEST_DATA_DOMAIN = "pbx.example.test"
TEST_DATA_PHONES = [("40", "secret40-Xq"), ("41", "secret41-Zw")]
TEST_DATA_USER = ("40", "walk-user-Pw7")
# The domain administrator is written into the test data's tables; step 2
# gives the walk's own domain one.
DOMAIN_ADMIN = ("dadm", "walk-domain-Pw7")
LEFTOVERS = ("{ssi", "{lng", "[[")
# The form dispatcher's keys that change state: a link carrying one, as a
# page or a keyword's output gives it, is a control that does nothing.
CHANGING_KEYS = web_action_keys.changing_keys()
PHONE_AGENT = ("Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/120.0 Mobile Safari/537.36")

# The steps that are off, with the issue that turns each on.
OFF = {
}
STEP_NAMES = {
    1: "sign in as super administrator; the status page shows its figures, the access list and "
       "provisioning pages their rows",
    2: 'create domain "walk.test" from the domain page and its administrator',
    3: "create extensions 200 and 201 with passwords, and hunt group 300 ringing them",
    4: "create a trunk to a sipp registrar on 127.0.0.2:5070",
    5: "register baresip as 200 and 201; the registrations page lists both",
    6: "200 calls 201; the calls pages show the call until hang-up",
    7: "sign out; the domain administrator and user 200 see their landing pages and no system page",
}


class walk_failed(Exception):
    pass


class browser_walk:
    """One browser window of a walk: opens pages, keeps what went wrong."""

    def __init__(self, kind, base, out, host_rules):
        from headless_chromium import start_chromium
        self.kind = kind
        self.base = base
        self.out = out
        flags = ["--host-resolver-rules=" + host_rules]
        if kind == "phone":
            flags.append("--user-agent=" + PHONE_AGENT)
        self.driver = start_chromium("1280,900", flags, logs=True)
        if kind == "phone":
            # A headless window is never narrower than 500 pixels; the
            # phone's screen is emulated instead, touch and all.
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 412, "height": 915, "deviceScaleFactor": 1, "mobile": True})
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True})
        self.driver.set_page_load_timeout(30)
        self.faults = []
        self.shots = []
        self.urls = {}  # request id to URL, from the network events

    def close(self):
        self.driver.quit()

    def page_name(self):
        return urllib.parse.urlparse(self.driver.current_url).path.lstrip("/") or "/"

    def collect(self, where):
        """Takes the console and network events since the last call."""
        for entry in self.driver.get_log("browser"):
            if entry.get("level") == "SEVERE":
                self.faults.append("%s: console: %s" % (where, entry.get("message")))
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            method, params = message.get("method"), message.get("params", {})
            if method == "Network.requestWillBeSent":
                self.urls[params.get("requestId")] = params.get("request", {}).get("url", "")
            elif method == "Network.responseReceived":
                response = params.get("response", {})
                if response.get("status", 0) >= 400:
                    self.faults.append("%s: %s answered %s" % (where, response.get("url"), response.get("status")))
            elif method == "Network.loadingFailed" and not params.get("canceled"):
                self.faults.append("%s: %s failed to load: %s" %
                                   (where, self.urls.get(params.get("requestId"), "?"), params.get("errorText")))

    def settle(self):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script("return document.readyState") == "complete")

    def shoot(self, label):
        """Saves the whole page, below the window's edge too."""
        name = "%s_%s.png" % (self.kind, label.replace("/", "_"))
        metrics = self.driver.execute_cdp_cmd("Page.getLayoutMetrics", {})
        size = metrics.get("cssContentSize") or metrics["contentSize"]
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
        with open(os.path.join(self.out, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        self.shots.append(name)

    def inspect(self, level):
        """Checks the page shown now and saves its screenshot."""
        self.settle()
        page = self.page_name()
        where = "%s %s %s" % (self.kind, level, page)
        source = self.driver.page_source
        for leftover in LEFTOVERS:
            if leftover in source:
                at = source.index(leftover)
                self.faults.append("%s: %r left in the page: %r" % (where, leftover, source[max(0, at - 60):at + 60]))
        for href in self.driver.execute_script(
                "return Array.from(document.querySelectorAll('a[href], area[href]')).map(a => a.getAttribute('href'))"):
            keys = web_action_keys.changing_keys_in(href, CHANGING_KEYS)
            if keys:
                self.faults.append("%s: the link %r carries the changing action key %s, which only a POST with "
                                   "the session's token may carry" % (where, href, ", ".join(keys)))
        self.shoot("%s_%s" % (level, page))
        self.collect(where)

    def open(self, path, level):
        self.driver.get(self.base + "/" + path)
        self.inspect(level)

    def sign_in(self, level, account, password, start_page):
        """Fills in the login form of the start page; the landing page's
        name once the browser got there."""
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support import expected_conditions
        from selenium.webdriver.support.ui import WebDriverWait
        self.open(start_page, level + "_login")
        field = self.driver.find_element(By.NAME, "login_account")
        field.clear()
        field.send_keys(account)
        self.driver.find_element(By.NAME, "login_password").send_keys(password)
        self.driver.find_element(By.ID, "login").click()
        # The answer is a redirect held back a second, then the landing page.
        WebDriverWait(self.driver, 20).until(expected_conditions.url_contains("_index.htm"))
        self.inspect(level)
        return self.page_name()

    def sign_out(self, level):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
        self.driver.find_element(By.ID, "signout").click()
        WebDriverWait(self.driver, 20).until(
            lambda d: self.page_name() in ("welcome.htm", "phone_login.htm") and
            d.execute_script("return document.readyState") == "complete")
        self.inspect(level + "_signed_out")
        # A phone signs in again where it signed in.
        wanted = "phone_login.htm" if self.kind == "phone" else "welcome.htm"
        if self.page_name() != wanted:
            raise walk_failed("%s %s signed out to %s" % (self.kind, level, self.page_name()))

    def own_links(self):
        """The page's links to pages of this server without a query, the
        sign-out and login pages aside: its tabs and sub tabs."""
        found = []
        for href in self.driver.execute_script(
                "return Array.from(document.querySelectorAll('a[href]')).map(a => a.href)"):
            url = urllib.parse.urlparse(href)
            if url.scheme + "://" + url.netloc != self.base or url.query:
                continue
            page = url.path.lstrip("/")
            if not page.endswith(".htm") or page in ("welcome.htm", "phone_login.htm"):
                continue
            if page not in found:
                found.append(page)
        return found

    def open_every_tab(self, level, landing, bound=60):
        """Opens every page reachable from the landing page through the
        pages' own links; the names of the pages opened."""
        seen = [landing]
        queue = self.own_links()
        while queue and len(seen) < bound:
            page = queue.pop(0)
            if page in seen:
                continue
            seen.append(page)
            self.open(page, level)
            queue.extend(link for link in self.own_links() if link not in seen)
        if queue and len(seen) >= bound:
            self.faults.append("%s %s: more than %d pages reachable" % (self.kind, level, bound))
        return seen

    def session_cookie(self):
        cookie = self.driver.get_cookie("session")
        return "session=" + cookie["value"] if cookie else ""


def system_pages(files, prefixes):
    """The pages of the set with one of the name prefixes."""
    return sorted(name for name in os.listdir(files)
                  if name.endswith(".htm") and name.startswith(prefixes))


def refused_pages(server, cookie, host, files, prefixes):
    """The pages of the prefixes that the session gets anyway: those not
    answered 403 or with a redirect to the login page."""
    shown = []
    for page in system_pages(files, prefixes):
        status, headers, _ = server.get("/" + page, cookie=cookie, host=host)
        refused = status == 403 or (status == 302 and headers.get("Location", "") in
                                    ("/welcome.htm", "/phone_login.htm"))
        if not refused:
            shown.append("%s (%d)" % (page, status))
    return shown


class walk_context:
    """What the steps share: the server and its address, the domain and the
    accounts the walk works on, and the peers the steps started."""

    def __init__(self, arguments, server, folder, base, domain, phones, user):
        self.arguments = arguments
        self.server = server
        self.folder = folder
        self.base = base
        self.domain = domain
        self.phones = phones  # (extension, SIP password) of caller and callee
        self.user = user  # (account, web password) of the user who signs in
        self.admin = server.admin  # the super administrator's name and password
        self.peers = {}  # name to Popen
        self.signed_in = {}  # window kind to the level signed in
        self.blocked_address_deleted = False  # by the first window that lists it

    def stop_peers(self):
        for process in self.peers.values():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def fill(walk, field, value):
    from selenium.webdriver.common.by import By
    element = walk.driver.find_element(By.ID, field)
    element.clear()
    element.send_keys(value)


def click(walk, element_id):
    from selenium.webdriver.common.by import By
    walk.driver.find_element(By.ID, element_id).click()


def send_and_wait(walk, control):
    """Clicks a control that sends a form and waits for the page the answer
    brings: the control of the old page goes. While the browser is between
    the two pages its answers to the driver may be errors; the caller checks
    the new page."""
    from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
    try:
        control.click()
    except WebDriverException:
        pass

    def gone():
        try:
            control.is_enabled()
            return False
        except StaleElementReferenceException:
            return True
        except WebDriverException:
            return False

    if not wait_until(gone, 20):
        raise walk_failed("the page did not answer its form")
    walk.settle()


def agree_and_wait(walk, control):
    """Clicks a control that asks before it sends its form (a delete),
    agrees, and waits for the page the answer brings."""
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present()).accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.settle()


def element_text(walk, element_id):
    from selenium.webdriver.common.by import By
    found = walk.driver.find_elements(By.ID, element_id)
    return found[0].text if found else ""


def page_shows(walk, page, level, element_id, texts, seconds=20):
    """Opens the page again until its element holds every text; the
    element's last text, or walk_failed when the bound passed."""
    last = [""]

    def holds():
        walk.open(page, level)
        last[0] = element_text(walk, element_id)
        return all(text in last[0] for text in texts)

    if not wait_until(holds, seconds, 0.5):
        raise walk_failed("%s #%s never showed %s: %r" % (page, element_id, texts, last[0]))
    return last[0]


def page_lacks(walk, page, level, element_id, text, seconds=20):
    def holds():
        walk.open(page, level)
        return text not in element_text(walk, element_id)

    if not wait_until(holds, seconds, 0.5):
        raise walk_failed("%s #%s still shows %s" % (page, element_id, text))


def signed_in_as_admin(walk, context):
    """The super administrator's session, signed in when the window has
    none (the steps on the test data start in a fresh window)."""
    if context.signed_in.get(walk.kind) != "admin":
        walk.sign_in("admin", context.admin[0], context.admin[1], start_page(walk))
        context.signed_in[walk.kind] = "admin"


def start_page(walk):
    return "phone_login.htm" if walk.kind == "phone" else "welcome.htm"


def step_1(walk, context):
    if walk.kind == "phone":
        # A phone that opens the desktop sign-in is sent to its own.
        walk.open("welcome.htm", "admin_redirected")
        if walk.page_name() != "phone_login.htm":
            raise walk_failed("a phone opening welcome.htm is shown " + walk.page_name())
    landing = walk.sign_in("admin", context.admin[0], context.admin[1], start_page(walk))
    context.signed_in[walk.kind] = "admin"
    if landing != "reg_index.htm":
        raise walk_failed("the super administrator landed on " + landing)
    figures = status_figures(walk, context)
    opened = walk.open_every_tab("admin", landing)
    for page in ("reg_access.htm", "reg_pnp.htm"):
        if page not in opened:
            raise walk_failed("no tab leads to " + page)
    seeded_rows_shown(walk, context)
    walk.open("reg_index.htm", "admin")
    return "%s; opened %s" % (figures, " ".join(opened))


# What each figure of the status page must look like, whole.
STATUS_FIGURES = {
    "build_date": r"[A-Z][a-z]{2} +\d{1,2} \d{4} \d{2}:\d{2}:\d{2}",
    # The clock as the lists show times, with the zone when one is set.
    "server_time": r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}( \(\S+\))?",
    "uptime": r"\d+ days \d{2}:\d{2}:\d{2}",
    "calls": r"\d+",
    "registrations": r"\d+",
    "answered_calls": r"\d+",
    # This window's own session at least.
    "web_sessions": r"[1-9]\d*",
    "memory_in_use": r"\d+ KiB",
    "memory_given_back": r"\d+ KiB",
    "audio_cache_files": r"\d+",
    "free_disk": r"\d+%",
    "max_calls": r"\d+",
    "max_registrations": r"\d+",
    "max_traffic": r"\d+\.\d",
    "copyright": "\u00a9 2026(-\\d{4})?",
}


def binary_version(vantrel):
    """The version vantrel names on --version ("Version: X" on stderr)."""
    answer = subprocess.run([vantrel, "--version"], capture_output=True, text=True, timeout=20)
    for line in answer.stderr.splitlines():
        if line.startswith("Version: "):
            return line[len("Version: "):]
    raise walk_failed("vantrel --version said %r" % answer.stderr)


def status_figures(walk, context):
    """Checks the shown figures of the status page; their texts."""
    import re
    from selenium.webdriver.common.by import By
    wanted = dict(STATUS_FIGURES, version=re.escape(binary_version(context.arguments.vantrel)))
    shown = {}
    for figure, pattern in sorted(wanted.items()):
        elements = [element for element in walk.driver.find_elements(By.ID, figure) if element.is_displayed()]
        if not elements:
            raise walk_failed("the status page shows no " + figure)
        text = elements[0].text.strip()
        if not re.fullmatch(pattern, text):
            raise walk_failed("the status page's %s reads %r" % (figure, text))
        shown[figure] = text
    # Every figure has its label.
    unlabelled = walk.driver.execute_script(
        "return Array.from(document.querySelectorAll('dl.figures dd')).filter(function (dd) {"
        "  var dt = dd.previousElementSibling;"
        "  return !dt || dt.tagName !== 'DT' || dt.textContent.trim() === ''; }).map(function (dd) { return dd.id; })")
    if unlabelled:
        raise walk_failed("the status page shows figures without a label: %s" % unlabelled)
    return "version %s, clock %r, uptime %r, peaks %s/%s/%s" % (
        shown["version"], shown["server_time"], shown["uptime"], shown["max_calls"], shown["max_registrations"],
        shown["max_traffic"])


# Rows of the fresh directory that a running installation makes by itself:
# an address the administrator let in with a remark holding markup, one
# blocked after a flood, and a parameter the shipped phone description
# declares (a start marks every parameter it does not declare inactive).
SEEDED_ROWS = {
    "accesslist": ["<row><adr>10.0.0.0</adr><mask>8</mask><type>true</type>"
                   "<comment>&lt;b&gt;x&lt;/b&gt; office</comment></row>",
                   "<row><adr>192.0.2.7</adr><mask>32</mask><type>false</type><reason>flood</reason></row>"],
    "pnp_parms": ["<row><name>yealink_firmware</name><display>Yealink firmware file</display>"
                  "<vendor>Yealink</vendor><value>&lt;b&gt;12&lt;/b&gt;</value><active>true</active></row>"],
}


def seeded_rows_shown(walk, context):
    """The access list and the provisioning parameters show the seeded rows,
    their markup as text; the first window to list the blocked address
    deletes it with its icon."""
    from selenium.webdriver.common.by import By
    walk.open("reg_access.htm", "admin")
    listed = element_text(walk, "access_table")
    blocked = () if context.blocked_address_deleted else ("192.0.2.7/32", "(flood)")
    for text in ("10.0.0.0/8", "[<b>x</b> office]") + blocked:
        if text not in listed:
            raise walk_failed("the access list shows no %r: %r" % (text, listed))
    if walk.driver.find_elements(By.CSS_SELECTOR, "#access_table b"):
        raise walk_failed("the access list's remark became markup")
    if not context.blocked_address_deleted:
        # The delete icon asks first, as every delete does, then posts the
        # row with the session's token; the page comes back without it.
        row = next(row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#access_table tbody tr")
                   if "192.0.2.7/32" in row.text)
        agree_and_wait(walk, row.find_element(By.CSS_SELECTOR, "form.post_control button"))
        walk.inspect("admin")
        listed = element_text(walk, "access_table")
        if "192.0.2.7/32" in listed or "10.0.0.0/8" not in listed:
            raise walk_failed("after its delete icon the access list shows %r" % listed)
        context.blocked_address_deleted = True
    elif "192.0.2.7/32" in listed:
        raise walk_failed("the deleted address is listed again: %r" % listed)
    walk.open("reg_pnp.htm", "admin")
    value = walk.driver.find_element(By.ID, "yealink_firmware").get_attribute("value")
    if value != "<b>12</b>" or "Yealink" not in element_text(walk, "pnp_table"):
        raise walk_failed("the provisioning parameters show %r" % value)


def step_2(walk, context):
    signed_in_as_admin(walk, context)
    walk.open("reg_domains.htm", "admin")
    page_has_readme_words(walk, 4)
    fill(walk, "domain_name", context.domain)
    walk.shoot("admin_new_domain")
    click(walk, "create_domain")
    page_shows(walk, "reg_domains.htm", "admin", "domain_table", [context.domain])
    # The domain's administrator, as an administration client makes one:
    # through the domain's configuration with the super administrator's
    # credentials.
    answer = rest_request(context, "POST", "/rest/domain/%s/config" % context.domain,
                          {"admins": [{"name": DOMAIN_ADMIN[0], "password": DOMAIN_ADMIN[1]}]})
    if answer != "ok":
        raise walk_failed("the domain's configuration answered %r to its administrator" % answer)
    listed = [admin["name"] for admin in rest_request(context, "GET", "/rest/domain/%s/config" % context.domain)["admins"]]
    if listed != [DOMAIN_ADMIN[0]]:
        raise walk_failed("the domain's administrators are %r" % listed)
    return "the domain list shows %s; its administrator %s was added" % (context.domain, DOMAIN_ADMIN[0])


def readme_step_words(item):
    """The words in double quotes of item number `item` of the README's
    first steps: the names of what the administrator is told to find."""
    import re
    with open(os.path.join(os.path.dirname(os.path.dirname(HERE)), "README.md"), encoding="utf-8") as f:
        text = f.read()
    steps = text.split("## First steps", 1)[1].split("\n## ", 1)[0]
    found = re.search(r"^%d\. (.*?)(?=^\d+\. |\Z)" % item, steps, re.S | re.M)
    if not found:
        raise walk_failed("the README's first steps have no item %d" % item)
    return re.findall(r'"([^"]+)"', " ".join(found.group(1).split()))


def page_has_readme_words(walk, item):
    """Each word the README's item names is on the open page: in its text,
    on a button or among a list's choices. The README is followed word
    for word, so a renamed label or card fails here."""
    from selenium.webdriver.common.by import By
    words = readme_step_words(item)
    shown = walk.driver.find_element(By.TAG_NAME, "body").text
    shown += " ".join(e.get_attribute("value") or "" for e in walk.driver.find_elements(By.CSS_SELECTOR, "input[type=submit]"))
    shown += " ".join(e.get_attribute("textContent") or "" for e in walk.driver.find_elements(By.TAG_NAME, "option"))
    missing = [word for word in words if word not in shown]
    if missing:
        raise walk_failed("the README's step %d names %r, which the page does not show" % (item, missing))
    return words


def rest_request(context, method, path, body=None):
    """One REST request with the super administrator's credentials; the
    answer's JSON, or walk_failed when it is not 200."""
    connection = http.client.HTTPConnection("127.0.0.1", context.server.http_port, timeout=30)
    headers = {"Host": context.domain,
               "Authorization": "Basic " + base64.b64encode(("%s:%s" % context.admin).encode()).decode()}
    if body is not None:
        headers["Content-Type"] = "application/json"
    try:
        connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        answer = connection.getresponse()
        text = answer.read().decode()
    finally:
        connection.close()
    if answer.status != 200:
        raise walk_failed("%s %s answered %d" % (method, path, answer.status))
    return json.loads(text)


def enter_domain(walk, context):
    """Reaches the domain's pages: on the walk's own domain the super
    administrator goes through the domain list; on the test data's domain
    its administrator signs in to it. The level the pages are seen at."""
    from selenium.webdriver.common.by import By
    if context.domain == WALK_DOMAIN:
        signed_in_as_admin(walk, context)
        walk.open("reg_domains.htm", "admin")
        walk.driver.find_element(By.LINK_TEXT, context.domain).click()
        walk.inspect("admin")
        return "admin"
    sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], start_page(walk))
    return "domain_admin"


def leave_domain(walk, level):
    """Signs the domain's administrator out again; the super administrator
    stays for the later steps."""
    if level == "domain_admin":
        walk.sign_out(level)


def step_3(walk, context):
    """The accounts of the walk's phones, created from the account form of
    the domain (reached as enter_domain does)."""
    level = enter_domain(walk, context)
    for extension, password in WALK_PHONES:
        walk.open("dom_accounts.htm", level)
        page_has_readme_words(walk, 5)
        fill(walk, "account_ext", extension)
        fill(walk, "password", password)
        if extension == WALK_USER[0]:
            fill(walk, "web_pass", WALK_USER[1])
        walk.shoot("%s_add_account_%s" % (level, extension))
        click(walk, "create_account")
        walk.inspect(level)
    extensions = [e for e, _ in WALK_PHONES]
    page_shows(walk, "dom_accounts.htm", level, "account_table", extensions)
    hunt = hunt_group_made(walk, level, extensions)
    leave_domain(walk, level)
    add_watched_queue(context)
    return "the account list of %s shows %s; %s; queue %s made for %s to watch" % (
        context.domain, " ".join(extensions), hunt, QUEUE, context.user[0])


# The hunt group the walk makes from the account form and sets up on its
# account page.
HUNT_GROUP = "300"


def listed_type(walk, account):
    """The type the account list shows in the row of the account."""
    from selenium.webdriver.common.by import By
    for row in walk.driver.find_elements(By.CSS_SELECTOR, "#account_table tbody tr"):
        # The row's tick box comes first, then the account, its name and
        # its type.
        cells = [cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
        if len(cells) > 3 and cells[1] == account:
            return cells[3]
    return None


def hunt_group_page(walk, level):
    """The hunt group's page, reached from its link in the account list,
    shows the stages saved on it."""
    from selenium.webdriver.common.by import By
    page_shows(walk, "dom_accounts.htm", level, "account_table", [HUNT_GROUP])
    walk.driver.find_element(By.LINK_TEXT, HUNT_GROUP).click()
    walk.inspect(level)
    walk.shoot("%s_hunt_group_page" % level)
    members = walk.driver.find_element(By.ID, "hunt_st1_ext").get_attribute("value")
    if not members:
        raise walk_failed("the hunt group's page shows no members")
    return "the hunt group's page shows its members %s" % members


def hunt_group_deleted(walk, level):
    """The Accounts page's delete control removes the hunt group; the list
    opened again keeps its members."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    page_shows(walk, "dom_accounts.htm", level, "account_table", [HUNT_GROUP])
    control = walk.driver.find_element(By.ID, "delete_account_" + HUNT_GROUP)
    control.click()
    WebDriverWait(walk.driver, 10).until(expected_conditions.alert_is_present())
    walk.driver.switch_to.alert.accept()
    WebDriverWait(walk.driver, 20).until(expected_conditions.staleness_of(control))
    walk.inspect(level)
    page_lacks(walk, "dom_accounts.htm", level, "account_table", HUNT_GROUP)
    walk.shoot("%s_hunt_group_deleted" % level)
    shown = element_text(walk, "account_table")
    if "200" not in shown or "201" not in shown:
        raise walk_failed("deleting the hunt group took more from the list: %r" % shown)
    return "the Accounts page's delete control removed hunt group %s and kept its members" % HUNT_GROUP


def hunt_group_made(walk, level, members):
    """A hunt group from the account form, its type chosen there; its
    account page edits its members and ring time and keeps them."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    walk.open("dom_accounts.htm", level)
    Select(walk.driver.find_element(By.ID, "account_type")).select_by_visible_text("Hunt group")
    # An extension's own fields go with the extension.
    shown = [field for field in ("first_name", "password", "web_pass", "mb_pin", "email", "cell")
             if walk.driver.find_element(By.ID, field).is_displayed()]
    if shown:
        raise walk_failed("the account form shows the extension's fields %s for a hunt group" % shown)
    fill(walk, "account_ext", HUNT_GROUP)
    walk.shoot("%s_add_hunt_group" % level)
    send_and_wait(walk, walk.driver.find_element(By.ID, "create_account"))
    walk.inspect(level)
    page_shows(walk, "dom_accounts.htm", level, "account_table", [HUNT_GROUP])
    kinds = {account: listed_type(walk, account) for account in members + [HUNT_GROUP]}
    if kinds != dict({account: "Extension" for account in members}, **{HUNT_GROUP: "Hunt group"}):
        raise walk_failed("the account list shows the types %r" % kinds)
    walk.driver.find_element(By.LINK_TEXT, HUNT_GROUP).click()
    walk.inspect(level)
    if walk.driver.find_elements(By.ID, "phones") or not walk.driver.find_element(By.ID, "hunt").is_displayed():
        raise walk_failed("the hunt group's account page shows the sections %r" % [
            section.get_attribute("id") for section in walk.driver.find_elements(By.CSS_SELECTOR, "main section")])
    fill(walk, "hunt_st1_ext", " ".join(members))
    fill(walk, "hunt_st1_dur", "15")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_hunt"))
    walk.inspect(level)
    # The ring time changed on its own, and the page opened again.
    fill(walk, "hunt_st1_dur", "25")
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_hunt"))
    walk.inspect(level)
    walk.open("dom_account.htm", level)
    walk.shoot("%s_hunt_group_page" % level)
    kept = {field: walk.driver.find_element(By.ID, field).get_attribute("value")
            for field in ("hunt_st1_ext", "hunt_st1_dur")}
    if kept != {"hunt_st1_ext": " ".join(members), "hunt_st1_dur": "25"}:
        raise walk_failed("the hunt group's page reads %r when opened again" % kept)
    return "hunt group %s rings %s for %s seconds, as its page keeps" % (
        HUNT_GROUP, kept["hunt_st1_ext"], kept["hunt_st1_dur"])


# The queue the user watches from the Queues page. No page makes queues or
# chooses the queues a user may watch: an administration client does both
# through REST.
QUEUE = "600"


def add_watched_queue(context):
    answer = rest_request(context, "POST", "/rest/domain/%s/addacc" % context.domain,
                          {"type": "acds", "account": QUEUE})
    if not isinstance(answer, dict):
        raise walk_failed("the queue's creation answered %r" % answer)
    rest_request(context, "POST", "/rest/domain/%s/user_settings/%s" % (context.domain, context.user[0]),
                 {"showacd": QUEUE})


def queue_view(walk, level):
    """The user's Queues page: its tab of the watched queue opens the live
    view, which the server answers for the queue the tab chose."""
    from selenium.webdriver.common.by import By
    walk.open("usr_acd.htm", level)
    if walk.driver.find_element(By.ID, "queue_choose").is_displayed() is False:
        raise walk_failed("the Queues page shows a queue before one was chosen")
    tab = walk.driver.find_element(By.CSS_SELECTOR, "#queue-tabs a[href='usr_acd.htm?sq=%s']" % QUEUE)
    tab.click()
    walk.inspect(level)
    if not wait_until(lambda: walk.driver.find_element(By.ID, "queue_figures").is_displayed(), 20, 0.2):
        raise walk_failed("the queue's tab opened no live view")
    walk.shoot("%s_queue_view" % level)
    shown = element_text(walk, "queue_figures")
    if "Agents" not in shown:
        raise walk_failed("the queue's live view shows %r" % shown)
    return "the tab of queue %s opened its live view" % QUEUE


REGISTRAR_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="trunk registrar">
  <recv request="REGISTER" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]walk
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=3600
Content-Length: 0

    ]]>
  </send>
</scenario>
"""


def step_4(walk, context):
    """A registering trunk from the domain's trunk form (reached as
    enter_domain does); sipp as its registrar sees the REGISTER."""
    from selenium.webdriver.support.ui import Select
    from selenium.webdriver.common.by import By
    scenario = os.path.join(context.folder, "registrar.xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(REGISTRAR_SCENARIO)
    messages = os.path.join(context.folder, "registrar_messages.txt")
    context.peers["registrar"] = subprocess.Popen(
        ["sipp", "-sf", scenario, "-i", "127.0.0.2", "-p", "5070", "-m", "1", "-nostdin", "-trace_msg",
         "-message_file", messages], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=context.folder)
    level = enter_domain(walk, context)
    walk.open("dom_trunks.htm", level)
    fill(walk, "trunk_name", "walk-trunk")
    Select(walk.driver.find_element(By.ID, "trunk_type")).select_by_value("register")
    fill(walk, "reg_registrar", "127.0.0.2:5070")
    fill(walk, "reg_account", "walk")
    fill(walk, "reg_user", "walk")
    fill(walk, "reg_pass", "walk-trunk-Pw7")
    click(walk, "create_trunk")
    walk.inspect(level)

    def registered():
        return os.path.exists(messages) and "REGISTER sip:" in open(messages, errors="replace").read()

    if not wait_until(registered, 30, 0.2):
        raise walk_failed("sipp saw no REGISTER from the trunk")
    shown = page_shows(walk, "dom_trunks.htm", level, "trunk_table", ["walk-trunk"])
    if "regist" not in shown.lower():
        raise walk_failed("the trunk list shows no registration state: %r" % shown)
    leave_domain(walk, level)
    return "sipp saw the trunk's REGISTER; the list shows %r" % shown


def baresip_modules():
    for candidate in ("/usr/lib/baresip/modules", "/usr/lib/x86_64-linux-gnu/baresip/modules",
                      "/usr/local/lib/baresip/modules"):
        if os.path.exists(os.path.join(candidate, "account.so")):
            return candidate
    raise walk_failed("baresip's modules were not found")


def control_port(number):
    return 4450 + number


# How long a walk's phone lives (the ctest time-out of a walk).
PHONE_SECONDS = 600


def start_phone(context, number, record_folder=None, answer_mode="manual"):
    """baresip as the number-th phone (0 calls, 1 answers), registered over
    UDP, sending a tone and playing what it hears to nowhere, driven through
    its control socket. Its SIP ports are four apart: TLS takes the next.
    With record_folder, the audio of each call is also written there, as
    sent ("...-enc.wav") and as heard ("...-dec.wav"). An answer_mode of
    "auto" answers every call at once, as a phone that takes pages does."""
    extension, password = context.phones[number]
    folder = os.path.join(context.folder, "baresip" + extension)
    os.makedirs(folder, exist_ok=True)
    tone = os.path.join(context.folder, "tone%d.wav" % number)
    # baresip hangs a call up when its sound file ends, so the tone lasts as
    # long as the phone: a walk under load may hold a call for minutes.
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", str(PHONE_SECONDS), "sine",
                    str(400 + 600 * number), "vol", "0.5"], check=True)
    with open(os.path.join(folder, "config"), "w", encoding="utf-8") as f:
        f.write("sip_listen 127.0.0.1:%d\nnet_interface 127.0.0.1\nmodule_path %s\n"
                "module account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:%d\naudio_player aubridge,p%s\n"
                "audio_source aufile,%s\n" % (5090 + 4 * number, baresip_modules(), control_port(number), extension, tone))
        if record_folder:
            f.write("module sndfile.so\nsnd_path %s\n" % record_folder)
    with open(os.path.join(folder, "accounts"), "w", encoding="utf-8") as f:
        f.write('<sip:%s@%s>;auth_pass=%s;outbound="sip:127.0.0.1:5060;transport=udp";answermode=%s\n' %
                (extension, context.domain, password, answer_mode))
    output = os.path.join(folder, "output.txt")
    with open(output, "wb") as out:
        # baresip quits by itself after -t seconds; a walk under load can
        # outlast two minutes between a phone's start and its last call, so
        # the bound is the test's own time limit.
        context.peers["phone" + extension] = subprocess.Popen(["baresip", "-t", str(PHONE_SECONDS), "-f", folder], stdout=out,
                                                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if not wait_until(lambda: "200 OK" in open(output, errors="replace").read().upper(), 15, 0.1):
        raise walk_failed("baresip %s did not register: %s" % (extension, open(output, errors="replace").read()))


def phone_command(number, command, params=""):
    """One command to a phone's control socket, as a netstring."""
    body = json.dumps({"command": command, "params": params, "token": "walk"})
    with socket.create_connection(("127.0.0.1", control_port(number)), timeout=5) as connection:
        connection.sendall(("%d:%s," % (len(body), body)).encode())


def step_5(walk, context):
    for number in (0, 1):
        start_phone(context, number)
    extensions = [e for e, _ in context.phones]
    # A domain's pages are its administrator's; the system's administrator
    # reaches them through the domain list, which only the walk's own domain
    # has been through (step 3).
    level = "admin"
    if context.domain == TEST_DATA_DOMAIN:
        sign_out_of_admin(walk, context)
        level = "domain_admin"
        walk.sign_in(level, DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], start_page(walk))
    else:
        signed_in_as_admin(walk, context)
    page_shows(walk, "dom_registrations.htm", level, "registration_table", extensions + ["baresip"])
    page_shows(walk, "dom_index.htm", level, "registration_count", ["2"])
    # The caller's own page: its phone, counted and listed, and its choices.
    from selenium.webdriver.common.by import By
    walk.open("dom_accounts.htm", level)
    page_shows(walk, "dom_accounts.htm", level, "account_table", [extensions[0]])
    walk.driver.find_element(By.LINK_TEXT, extensions[0]).click()
    walk.inspect(level)
    if element_text(walk, "num_regs") != "1" or "baresip" not in element_text(walk, "registration_table"):
        raise walk_failed("the account page of %s shows %r phones: %r" % (
            extensions[0], element_text(walk, "num_regs"), element_text(walk, "registration_table")))
    choices = [option.text for option in walk.driver.find_elements(By.CSS_SELECTOR, "select[name='users:dial_plan'] option")]
    if context.domain == TEST_DATA_DOMAIN and "Office <main>" not in choices:
        raise walk_failed("the account page offers the dial plans %r" % choices)
    # Chosen and saved, a plan is the account's: the page opened again shows
    # it chosen. (The walk's own domain has the plan its first trunk made.)
    from selenium.webdriver.support.ui import Select
    plans = Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']"))
    offered = [option.text for option in plans.options if option.get_attribute("value")]
    if not offered:
        raise walk_failed("the account page offers no dial plan to choose")
    wanted = "Office <main>" if "Office <main>" in offered else offered[-1]
    plans.select_by_visible_text(wanted)
    send_and_wait(walk, walk.driver.find_element(By.ID, "save_routing"))
    walk.inspect(level)
    walk.open("dom_account.htm", level)
    chosen = Select(walk.driver.find_element(By.CSS_SELECTOR, "select[name='users:dial_plan']"))
    if chosen.first_selected_option.text != wanted:
        raise walk_failed("the dial plan %r saved on the account page reads %r when opened again" %
                          (wanted, chosen.first_selected_option.text))
    if context.domain == TEST_DATA_DOMAIN:
        page_shows(walk, "dom_dialplans.htm", level, "dialplan_table", ["Office <main>", "Shared"])
    if level == "domain_admin":
        walk.sign_out(level)
    return ("the registrations page lists %s with baresip's User-Agent; %s's page shows its phone and keeps "
            "the dial plan %r saved there" % (" and ".join(extensions), extensions[0], wanted))


def step_6(walk, context):
    # The phones registered in step 5; started here while that step is off.
    for number, (extension, _) in enumerate(context.phones):
        if "phone" + extension not in context.peers:
            start_phone(context, number)
    signed_in_as_admin(walk, context)
    caller, callee = (e for e, _ in context.phones)
    phone_command(0, "dial", callee)
    # The system's calls page lists every domain's calls, with the call
    # objects below; the domain's own page is its administrator's.
    page_shows(walk, "reg_calls.htm", "admin", "call_table", [caller, callee])
    phone_command(1, "accept")
    page_shows(walk, "reg_calls.htm", "admin", "call_table", [caller, callee, "connected"])
    page_shows(walk, "reg_calls.htm", "admin", "object_table", ["cobj=", caller, callee])
    walk.shoot("system_calls_during_the_call")
    sign_out_of_admin(walk, context)
    walk.sign_in("domain_admin", DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], start_page(walk))
    page_shows(walk, "dom_calls.htm", "domain_admin", "call_table", [caller, callee, "connected"])
    walk.shoot("domain_calls_during_the_call")
    # The call's end control asks first, then ends it: the exchange hangs
    # up both phones, the page says so, and the list no longer shows it.
    from selenium.webdriver.common.by import By
    row = next(row for row in walk.driver.find_elements(By.CSS_SELECTOR, "#call_table tbody tr") if callee in row.text)
    agree_and_wait(walk, row.find_element(By.CSS_SELECTOR, "form.post_control button"))
    walk.inspect("domain_admin")
    if element_text(walk, "write_done") != "The call was ended.":
        raise walk_failed("ending the call says %r" % element_text(walk, "write_done"))
    page_lacks(walk, "dom_calls.htm", "domain_admin", "call_table", callee)
    walk.sign_out("domain_admin")
    hunt = hunt_group_rings(context, caller, callee) if context.domain == WALK_DOMAIN else "no hunt group here"
    return ("the system's calls page showed the call ringing and answered with its call object, the domain's "
            "calls page while it lasted, and not after its delete icon ended it; %s" % hunt)


def hunt_group_rings(context, caller, callee):
    """The first phone calls the hunt group step 3 made: the second phone,
    its other member, rings. Nobody answers; the group's ring time (step 3)
    ends the call by itself."""
    output = os.path.join(context.folder, "baresip" + callee, "output.txt")

    def incoming():
        with open(output, errors="replace") as f:
            return f.read().count("Incoming call from: %s " % caller)

    calls = incoming()
    phone_command(0, "dial", HUNT_GROUP)
    if not wait_until(lambda: incoming() > calls, 20, 0.2):
        raise walk_failed("a call from %s to hunt group %s did not ring %s: %s" % (
            caller, HUNT_GROUP, callee, open(output, errors="replace").read()[-1000:]))
    return "a call from %s to hunt group %s rang %s" % (caller, HUNT_GROUP, callee)


def sign_out_of_admin(walk, context):
    if context.signed_in.get(walk.kind) == "admin":
        walk.sign_out("admin")
        context.signed_in.pop(walk.kind)


def step_7(walk, context):
    sign_out_of_admin(walk, context)
    notes = []
    for level, (account, password), landing_wanted, hidden in (
            ("domain_admin", DOMAIN_ADMIN, "dom_index.htm", ("reg_",)),
            ("user", context.user, "usr_index.htm", ("reg_", "dom_"))):
        landing = walk.sign_in(level, account, password, start_page(walk))
        if landing != landing_wanted:
            raise walk_failed("%s landed on %s, not %s" % (level, landing, landing_wanted))
        opened = walk.open_every_tab(level, landing)
        if level == "domain_admin" and context.domain == TEST_DATA_DOMAIN:
            # The domain's lists of the test data, markup in names as text.
            page_shows(walk, "dom_adrbook.htm", level, "adrbook_table", ["Hopper", "<b>x</b>", "(B)"])
            page_shows(walk, "dom_extb.htm", level, "button_profiles", ["Front desk", "<i>Lobby</i>"])
        if level == "user" and context.domain == WALK_DOMAIN:
            notes.append(queue_view(walk, level))
        if level == "domain_admin" and context.domain == WALK_DOMAIN:
            notes.append(hunt_group_page(walk, level))
            # The phone window comes last: the group it deletes is gone
            # for no later look.
            if walk.kind == "phone":
                notes.append(hunt_group_deleted(walk, level))
        if level == "user" and context.domain == TEST_DATA_DOMAIN:
            page_shows(walk, "usr_adrbook.htm", level, "personal_table", ["Own", "Contact"])
            page_shows(walk, "usr_adrbook.htm", level, "domain_table", ["Hopper", "<b>x</b>"])
        leaked = [page for page in opened if page.startswith(hidden)]
        if leaked:
            raise walk_failed("%s reaches %s through the pages' links" % (level, " ".join(leaked)))
        shown = refused_pages(context.server, walk.session_cookie(), context.domain, context.arguments.files, hidden)
        if shown:
            raise walk_failed("%s is shown %s" % (level, " ".join(shown)))
        walk.open(landing, level)
        walk.sign_out(level)
        notes.append("%s opened %s" % (level, " ".join(opened)))
    return "; ".join(notes)


STEPS = {1: step_1, 2: step_2, 3: step_3, 4: step_4, 5: step_5, 6: step_6, 7: step_7}
# The phone-sized window signs in and looks; the steps that make things run
# once, in the desktop window.
PHONE_STEPS = (1, 7)


def run_step(walk, context, number, report):
    """Runs one step in the window; False when it failed."""
    if walk.kind == "phone" and number not in PHONE_STEPS:
        return True
    if number in OFF:
        report.append("%s step %d SKIPPED (%s): turned on by %s" % (walk.kind, number, STEP_NAMES[number], OFF[number]))
        return True
    try:
        note = STEPS[number](walk, context)
        report.append("%s step %d passed (%s): %s" % (walk.kind, number, STEP_NAMES[number], note))
        return True
    except Exception as error:  # the report names what went wrong
        report.append("%s step %d FAILED (%s): %r at %s" %
                      (walk.kind, number, STEP_NAMES[number], error, walk.driver.current_url))
        # What the server did meanwhile, for a run that cannot be repeated.
        try:
            lines = [line for line in context.server.log_text().splitlines() if "Dictionary: Item" not in line]
            report.append("the server's last log lines:\n" + "\n".join(lines[-60:]))
        except OSError:
            pass
        try:
            walk.shoot("failed_step_%d" % number)
        except Exception:
            pass
        return False


def fresh_server(arguments, folder, builtin=None, settings=""):
    """A working directory as a first start finds it: no vantrel.dat (the
    server reads the build's, beside the program) and no administrator
    password, which the start writes to admin_password.txt; the web log
    level lets the dictionary's misses reach the log. A fixture pack given
    as builtin goes into the directory, with the walk's own password;
    settings given (pbx.xml elements) are there from the first start."""
    settings += "<log_event_webserver>9</log_event_webserver><log_event_general>9</log_event_general><log_event_sip>9</log_event_sip>"
    if builtin:
        settings += "<pw_pass>%s</pw_pass>" % started_server.md5_hex(ADMIN[1])
    server = started_server.started_server(arguments.vantrel, folder, settings, builtin)
    server.admin = ADMIN if builtin else None
    for table, rows in SEEDED_ROWS.items():
        started_server.write_table_rows(server.directory, table, rows)
    return server


def first_password(server):
    """The name and password a first start wrote for the administrator, as
    the file says them ("user: NAME", "password: WORD")."""
    fields = {}
    with open(os.path.join(server.directory, "admin_password.txt"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition(": ")
            fields[name] = value
    if not fields.get("user") or not fields.get("password"):
        raise walk_failed("admin_password.txt holds %r" % fields)
    return (fields["user"], fields["password"])


def test_data_server(arguments, folder, builtin=None):
    """The fresh directory with the test data's tables, a domain
    administrator and user 40's web password (and the fixture pack given
    as builtin)."""
    server = fresh_server(arguments, folder, builtin)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    started_server.write_table_rows(server.directory, "admins", [
        "<row><name>%s</name><domain>1</domain><password>%s</password></row>" % DOMAIN_ADMIN])
    started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % TEST_DATA_USER[1])
    # Dial plans and locations for the account page to offer: the domain's
    # own (a name that must show as text), a shared one, another domain's.
    started_server.write_table_rows(server.directory, "dial_plan", [
        "<row><name>Office &lt;main&gt;</name><domain>1</domain></row>",
        "<row><name>Shared</name><domain>7</domain><global>true</global></row>",
        "<row><name>Elsewhere</name><domain>7</domain></row>"])
    started_server.write_table_rows(server.directory, "locations", [
        "<row><name>Front desk</name><domain>1</domain><user>1</user></row>",
        "<row><name>Building A</name><domain>1</domain></row>"])
    # What the address book and buttons pages list, names with markup among
    # them, which the pages must show as text.
    started_server.write_table_rows(server.directory, "adrbook", [
        "<row><domain>1</domain><number>+14155550101</number><first>Grace</first><name>Hopper</name>"
        "<speed>11</speed></row>",
        "<row><domain>1</domain><number>+14155550102</number><mobile>+14155550112</mobile>"
        "<first>&lt;b&gt;x&lt;/b&gt;</first><name>Markup</name><type>black</type></row>",
        "<row><domain>1</domain><user>1</user><number>+14155550177</number><first>Own</first>"
        "<name>Contact</name></row>"])
    started_server.write_table_rows(server.directory, "button_lists", [
        "<row><name>Front desk</name><domain>1</domain></row>",
        "<row><name>&lt;i&gt;Lobby&lt;/i&gt;</name><domain>1</domain></row>"])
    return server


def started(server):
    if not server.start():
        print(server.log_text())
        raise walk_failed("the server on %s did not start" % server.directory)
    if server.admin is None:
        server.admin = first_password(server)
    return server


def close_windows(windows, report):
    """Quits the browsers; False when one of them met a fault."""
    passed = True
    for walk in windows:
        try:
            walk.collect(walk.kind + " end")
        finally:
            walk.close()
        for fault in walk.faults:
            passed = False
            report.append("%s FAULT %s" % (walk.kind, fault))
        report.append("%s screenshots: %s" % (walk.kind, " ".join(walk.shots)))
    return passed


def walk_phases(arguments, folder, report):
    """Steps 1 to 4 on the fresh directory; 5 to 7 on the domain they made,
    or on the test data while they are off (step 3 too while step 2 is).
    False when anything failed."""
    passed = True
    host_rules = "MAP %s 127.0.0.1, MAP %s 127.0.0.1" % (WALK_DOMAIN, TEST_DATA_DOMAIN)
    server = started(fresh_server(arguments, os.path.join(folder, "fresh")))
    base = "http://" + WALK_DOMAIN
    context = walk_context(arguments, server, folder, base, WALK_DOMAIN, WALK_PHONES, WALK_USER)
    windows = []
    misses = []
    try:
        windows = [browser_walk(kind, base, arguments.out, host_rules) for kind in ("desktop", "phone")]
        # Accounts are made in the walk's own domain once step 2 makes it,
        # until then in the test data's.
        on_test_data = (3, 4) if 2 in OFF else ()
        for number in (1, 2, 3, 4):
            if number in on_test_data:
                continue
            for walk in windows:
                passed &= run_step(walk, context, number, report)
        if any(step in OFF for step in (2, 3, 4)):
            # Steps 5 to 7 need accounts the walk could not make: the test
            # data's take their place on a server of their own, after the
            # administrator has signed out (the start of step 7).
            for walk in windows:
                sign_out_of_admin(walk, context)
            passed &= close_windows(windows, report)
            windows = []
            context.stop_peers()
            server.stop()
            misses += dictionary_misses(server)
            server = started(test_data_server(arguments, os.path.join(folder, "test_data")))
            base = "http://" + TEST_DATA_DOMAIN
            context = walk_context(arguments, server, folder, base, TEST_DATA_DOMAIN, TEST_DATA_PHONES,
                                   TEST_DATA_USER)
            windows = [browser_walk(kind, base, arguments.out, host_rules) for kind in ("desktop", "phone")]
        for number in on_test_data + (5, 6, 7):
            for walk in windows:
                passed &= run_step(walk, context, number, report)
    finally:
        passed &= close_windows(windows, report)
        context.stop_peers()
        server.stop()
    misses += dictionary_misses(server)
    for miss in misses:
        passed = False
        report.append("LOG " + miss)
    return passed


def dictionary_misses(server):
    return [line for line in server.log_text().splitlines() if "Dictionary: Item" in line]


def walk_inside(arguments):
    os.makedirs(arguments.out, exist_ok=True)
    for old in os.listdir(arguments.out):
        if old.endswith(".png"):
            os.remove(os.path.join(arguments.out, old))
    report = []
    folder = tempfile.mkdtemp(prefix="vantrel-walk-")
    try:
        passed = walk_phases(arguments, folder, report)
    finally:
        print("\n".join(report))
        shutil.rmtree(folder, ignore_errors=True)
    print("screenshots in " + arguments.out)
    return 0 if passed else 1


def require_browser():
    """Ends the run unless Chromium, its driver and selenium are there."""
    for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.path.exists(program):
            started_server.missing_peer(program + " is not installed; the CI run installs it through scripts/test")
    try:
        import selenium  # noqa: F401
    except ImportError:
        started_server.missing_peer("python3-selenium is not installed")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--data", "--files", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        require_browser()
        return started_server.run_inside_namespace("walk")
    try:
        return walk_inside(arguments)
    except walk_failed as error:
        print("FAILED: %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
