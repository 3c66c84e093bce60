#!/usr/bin/python3
"""The administration pages walked in headless Chromium as a new
administrator would, in a desktop window and in a phone-sized one (whose
walk starts from phone_login.htm with a phone's User-Agent).

vantrel starts on a fresh working directory holding vantrel.dat and a
pbx.xml with the administrator's password (and the web log level the walk
reads). Every page the walk opens is saved as a screenshot in the output
folder. Any console error, failed resource load or answer of 400 or more
the browser meets fails the walk; so does a page with "{ssi", "{lng" or
"[[" left in it, and a "Dictionary: Item" miss in the server's log. From
each landing page the walk opens every tab and sub tab (the page's links to
its own pages without a query, sign-out aside).

The steps (each names the issue that turns it on while it is off):
  1. sign in as super administrator; the status page shows version and
     uptime;
  2. create domain "walk.test" from the domain page;
  3. create extensions 200 and 201 with passwords;
  4. create a trunk to a sipp registrar on 127.0.0.2;
  5. register baresip as 200 and 201: the registrations page lists both;
  6. 200 calls 201: the calls page lists the call while it rings and is
     answered, and the call-object status page shows it;
  7. sign out; sign in as the domain administrator and as user 200: each
     sees its landing page and nothing of the system pages.
While steps 2 to 4 are off, steps 5 to 7 run on the domain and accounts of
tests/data/two_extensions (domain pbx.example.test, user 40).

Usage: admin_walk.py --vantrel BINARY --builtin VANTREL_DAT --data TEST_DATA
                     --files WEB_FILES --out SCREENSHOT_FOLDER
Exit status 0 when every step that is on passed, 77 when a peer is missing
(outside CI), 1 otherwise.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wiring"))

import started_server  # noqa: E402
from started_server import wait_until  # noqa: E402

ADMIN = ("admin", "walk-admin-Pw7")
DOMAIN_ADMIN = ("dadm", "walk-domain-Pw7")
USER = ("40", "walk-user-Pw7")  # user 200 once the forms create it
DOMAIN = "pbx.example.test"
LEFTOVERS = ("{ssi", "{lng", "[[")
PHONE_AGENT = ("Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/120.0 Mobile Safari/537.36")

# The steps that are off, with the issue that turns each on.
OFF = {
    2: "the REST system issue",
    3: "the forms A issue",
    4: "the trunk configuration issue",
    5: "the keywords accounts issue",
    6: "the keywords accounts issue",
}
STEP_NAMES = {
    1: "sign in as super administrator; the status page shows version and uptime",
    2: 'create domain "walk.test" from the domain page',
    3: "create extensions 200 and 201 with passwords",
    4: "create a trunk to a sipp registrar on 127.0.0.2",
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
        name = "%s_%s.png" % (self.kind, label.replace("/", "_"))
        path = os.path.join(self.out, name)
        self.driver.save_screenshot(path)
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


def step_1(walk, arguments, server):
    start = "phone_login.htm" if walk.kind == "phone" else "welcome.htm"
    landing = walk.sign_in("admin", ADMIN[0], ADMIN[1], start)
    if landing != "reg_index.htm":
        raise walk_failed("the super administrator landed on " + landing)
    from selenium.webdriver.common.by import By
    for figure in ("version", "uptime"):
        if not walk.driver.find_elements(By.ID, figure):
            raise walk_failed("the status page shows no " + figure)
    opened = walk.open_every_tab("admin", landing)
    walk.driver.get(walk.base + "/reg_index.htm")
    walk.settle()
    walk.collect(walk.kind + " admin reg_index.htm")
    walk.sign_out("admin")
    return "opened " + " ".join(opened)


def step_7(walk, arguments, server):
    start = "phone_login.htm" if walk.kind == "phone" else "welcome.htm"
    notes = []
    for level, (account, password), landing_wanted, hidden in (
            ("domain_admin", DOMAIN_ADMIN, "dom_index.htm", ("reg_",)),
            ("user", USER, "usr_index.htm", ("reg_", "dom_"))):
        landing = walk.sign_in(level, account, password, start)
        if landing != landing_wanted:
            raise walk_failed("%s landed on %s, not %s" % (level, landing, landing_wanted))
        opened = walk.open_every_tab(level, landing)
        leaked = [page for page in opened if page.startswith(hidden)]
        if leaked:
            raise walk_failed("%s reaches %s through the pages' links" % (level, " ".join(leaked)))
        shown = refused_pages(server, walk.session_cookie(), DOMAIN, arguments.files, hidden)
        if shown:
            raise walk_failed("%s is shown %s" % (level, " ".join(shown)))
        walk.driver.get(walk.base + "/" + landing)
        walk.settle()
        walk.collect("%s %s %s" % (walk.kind, level, landing))
        walk.sign_out(level)
        notes.append("%s opened %s" % (level, " ".join(opened)))
    return "; ".join(notes)


STEPS = {1: step_1, 7: step_7}


def fresh_server(arguments, folder):
    """A working directory with vantrel.dat and pbx.xml's administrator
    password; the web log level lets the dictionary's misses reach the log."""
    settings = ("<pw_pass>%s</pw_pass><log_event_webserver>9</log_event_webserver>" %
                started_server.md5_hex(ADMIN[1]))
    return started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)


def run_steps(arguments, steps, server, base, host_rules, report):
    """Runs the steps in both windows; False when one failed."""
    passed = True
    for kind in ("desktop", "phone"):
        walk = browser_walk(kind, base, arguments.out, host_rules)
        try:
            for number in steps:
                if number in OFF:
                    report.append("%s step %d SKIPPED (%s): turned on by %s" %
                                  (kind, number, STEP_NAMES[number], OFF[number]))
                    continue
                try:
                    note = STEPS[number](walk, arguments, server)
                    report.append("%s step %d passed (%s): %s" % (kind, number, STEP_NAMES[number], note))
                except Exception as error:  # the report names what went wrong
                    passed = False
                    report.append("%s step %d FAILED (%s): %r at %s" %
                                  (kind, number, STEP_NAMES[number], error, walk.driver.current_url))
                    try:
                        walk.shoot("failed_step_%d" % number)
                    except Exception:
                        pass
            walk.collect(kind + " end")
        finally:
            walk.close()
        for fault in walk.faults:
            passed = False
            report.append("%s FAULT %s" % (kind, fault))
        report.append("%s screenshots: %s" % (kind, " ".join(walk.shots)))
    return passed


def dictionary_misses(server):
    return [line for line in server.log_text().splitlines() if "Dictionary: Item" in line]


def walk_inside(arguments):
    os.makedirs(arguments.out, exist_ok=True)
    for old in os.listdir(arguments.out):
        if old.endswith(".png"):
            os.remove(os.path.join(arguments.out, old))
    report = []
    passed = True
    folder = tempfile.mkdtemp(prefix="vantrel-walk-")
    try:
        # Steps 1 to 4 from the fresh directory.
        server = fresh_server(arguments, os.path.join(folder, "fresh"))
        if not server.start():
            print(server.log_text())
            raise walk_failed("the server on the fresh directory did not start")
        try:
            passed &= run_steps(arguments, [1, 2, 3, 4], server, "http://127.0.0.1", "MAP pbx.example.test 127.0.0.1",
                                report)
        finally:
            server.stop()
        misses = dictionary_misses(server)
        # Until the forms create the domain and the accounts, steps 5 to 7
        # run on the test data's domain, with a domain administrator and a
        # web password for user 40 written into its tables.
        if all(step in OFF for step in (2, 3, 4)):
            server = fresh_server(arguments, os.path.join(folder, "accounts"))
            server.copy_tables(os.path.join(arguments.data, "two_extensions"))
            started_server.write_table_rows(server.directory, "admins", [
                "<row><name>%s</name><domain>1</domain><password>%s</password></row>" % DOMAIN_ADMIN])
            started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                           "<web_pass>%s</web_pass>" % USER[1])
            if not server.start():
                print(server.log_text())
                raise walk_failed("the server on the test data did not start")
        else:
            raise walk_failed("steps 2 to 4 are on: steps 5 to 7 must run on the domain they made")
        try:
            passed &= run_steps(arguments, [5, 6, 7], server, "http://" + DOMAIN, "MAP pbx.example.test 127.0.0.1",
                                report)
        finally:
            server.stop()
        misses += dictionary_misses(server)
        for miss in misses:
            passed = False
            report.append("LOG " + miss)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("\n".join(report))
    print("screenshots in " + arguments.out)
    return 0 if passed else 1


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--builtin", "--data", "--files", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        for program in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
            if not os.path.exists(program):
                started_server.missing_peer(program + " is not installed; the CI run installs it through scripts/test")
        try:
            import selenium  # noqa: F401
        except ImportError:
            started_server.missing_peer("python3-selenium is not installed")
        return started_server.run_inside_namespace("walk")
    try:
        return walk_inside(arguments)
    except walk_failed as error:
        print("FAILED: %s" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
