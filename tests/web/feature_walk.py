"""The frame every feature walk shares: a fresh server in a network
namespace of the walk's own, the super administrator signed in to the
desktop window, the walk's domain made from the domain page (with its
administrator) and entered from the domain list, the phones' extensions
made through REST (their own pages are the administration walk's), and
the phone-sized window opening the pages the steps listed.

A walk script names its steps and calls main():

    import feature_walk
    def step_queue(walk, context): ...  # returns a note, raises walk_failed
    feature_walk.main("queue", [("a queue connects to an agent", step_queue)])

A walk that needs a setting no page sets gives it as settings (pbx.xml
elements), which the server then has from its first start.

A long walk may instead give groups of steps, each a list, that need none
of another group's steps (a group repeats those it needs): with "--group N" the walk runs only the N-th
group (from 1) on a fresh server, so that ctest runs the groups as entries
of their own side by side, none of them long on a loaded machine; without
it, every step in order on one server. "--list-groups" prints how many
groups there are.

Each step runs in the desktop window on the domain's pages (the super
administrator entered the domain); context.phone_pages.append((path, label))
makes the phone-sized window open that page too, for its screenshot and
its faults. A user's own pages go to context.user_phone_pages instead: the
phone-sized window then signs out of the administration, signs in as the
user (admin_walk.WALK_USER) and opens them. Faults the browser meets (console errors, answers of 400 or
more, "{ssi" left in a page, a link carrying a changing action key) fail
the walk as they fail the administration walk.

Usage: <walk>.py --vantrel BINARY --data TEST_DATA --files WEB_FILES --out SCREENSHOT_FOLDER [--group N]
       <walk>.py --list-groups
Exit status 0 when every step passed, 77 when a peer is missing (outside
CI), 1 otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import admin_walk
import started_server
from admin_walk import walk_failed  # noqa: F401 (the steps raise it)

DOMAIN = admin_walk.WALK_DOMAIN
PHONES = admin_walk.WALK_PHONES
USER = admin_walk.WALK_USER


# Looks at and sets the page's elements by id, as every walk does.
def by_id(walk, element_id):
    from selenium.webdriver.common.by import By
    return walk.driver.find_element(By.ID, element_id)


# A phone's registration as sipp sends it, answering the Digest challenge
# (401, or 407 where a proxy challenges): the Request-URI and credentials
# come from sipp's command line, the domain and expiry from the walk.
REGISTER_SCENARIO = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register with digest">
  <send retrans="500">
    <![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@%(domain)s>;tag=[pid]r[call_number]
To: <sip:[service]@%(domain)s>
Call-ID: [call_id]
CSeq: 1 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
Expires: %(expires)d
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="407" auth="true" optional="true" next="answer"/>
  <recv response="401" auth="true"/>
  <label id="answer"/>
  <send retrans="500">
    <![CDATA[
REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: <sip:[service]@%(domain)s>;tag=[pid]r[call_number]
To: <sip:[service]@%(domain)s>
Call-ID: [call_id]
CSeq: 2 REGISTER
Contact: <sip:[service]@[local_ip]:[local_port]>
[authentication]
Expires: %(expires)d
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
"""


def register_scenario(domain, expires):
    return REGISTER_SCENARIO % {"domain": domain, "expires": expires}


def register_with_sipp(context, extension, password, port, expires):
    """sipp on 127.0.0.1:port registers the extension with its password
    for expires seconds, once; a walk_failed names what sipp saw else."""
    scenario = os.path.join(context.folder, "register.xml")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(register_scenario(context.domain, expires))
    result = subprocess.run(
        ["sipp", "127.0.0.1:5060", "-sf", scenario, "-s", extension, "-au", extension, "-ap", password,
         "-i", "127.0.0.1", "-p", str(port), "-m", "1", "-nostdin", "-recv_timeout", "10000",
         "-timeout", "30"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=context.folder, timeout=60)
    if result.returncode != 0:
        raise walk_failed("sipp did not register %s: %s" % (extension, result.stdout.decode(errors="replace")[-1500:]))


def value_of(walk, element_id):
    return by_id(walk, element_id).get_attribute("value")


def choose(walk, element_id, value):
    from selenium.webdriver.support.ui import Select
    Select(by_id(walk, element_id)).select_by_value(value)


def chosen(walk, element_id):
    from selenium.webdriver.support.ui import Select
    return Select(by_id(walk, element_id)).first_selected_option.get_attribute("value")


def account_page(walk, account, level="admin"):
    """The account's page, reached from its link in the account list; the
    link's address."""
    from selenium.webdriver.common.by import By
    admin_walk.page_shows(walk, "dom_accounts.htm", level, "account_table", [account])
    link = walk.driver.find_element(By.LINK_TEXT, account)
    address = link.get_attribute("href").split("/")[-1]
    link.click()
    walk.inspect(level)
    return address


def add_extension(context, extension, password, web_password=""):
    """An extension made through REST, with its SIP and web passwords."""
    fields = {"type": "extensions", "account_ext": extension, "password": password}
    if web_password:
        fields["web_pass"] = web_password
    answer = admin_walk.rest_request(context, "POST", "/rest/domain/%s/addacc" % context.domain, fields)
    if not isinstance(answer, dict):
        raise walk_failed("extension %s was not made: %r" % (extension, answer))


def phone_file(context, path, credentials=None, agent="Yealink SIP-T46S 66.84.0.10"):
    """A file a desk phone fetches over HTTP from the walk's domain: signed
    in with (name, password) when given (an extension's web password is its
    phone's provisioning password), else without credentials. The HTTP
    status and the text."""
    command = ["curl", "-s", "--max-time", "20", "-A", agent, "-H", "Host: " + context.domain,
               "-w", "\n%{http_code}"]
    if credentials:
        command += ["-u", "%s:%s" % credentials]
    fetched = subprocess.run(command + ["http://127.0.0.1:%d/%s" % (context.server.http_port, path)],
                             capture_output=True, text=True, timeout=60)
    text, _, status = fetched.stdout.rpartition("\n")
    return int(status or 0), text


def allow_downloads(walk, folder):
    """The browser saves what it downloads into folder, emptied first."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    walk.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})


def downloaded(folder, name):
    """The path of the file once the browser finished writing it."""
    path = os.path.join(folder, name)

    def done():
        return os.path.exists(path) and not any(n.endswith(".crdownload") for n in os.listdir(folder))

    if not started_server.wait_until(done, 30, 0.2):
        raise walk_failed("the browser did not download %s: %r" % (name, os.listdir(folder)))
    return path


def prepare(walk, context):
    """The domain and its extensions, the desktop window on the domain's
    pages as its super administrator."""
    admin_walk.step_2(walk, context)
    for extension, password in context.phones:
        add_extension(context, extension, password, context.user[1] if extension == context.user[0] else "")
    return admin_walk.enter_domain(walk, context)


def phone_pages(walk, context):
    """The phone-sized window signs in and opens the pages the steps listed,
    then as the user the user's pages they listed."""
    admin_walk.enter_domain(walk, context)
    for path, label in context.phone_pages:
        walk.driver.get(walk.base + "/" + path)
        walk.inspect("admin")
        walk.shoot("admin_" + label)
    if not context.user_phone_pages:
        return
    admin_walk.sign_out_of_admin(walk, context)
    walk.sign_in("user", context.user[0], context.user[1], admin_walk.start_page(walk))
    for path, label in context.user_phone_pages:
        walk.driver.get(walk.base + "/" + path)
        walk.inspect("user")
        walk.shoot("user_" + label)


def run_steps(arguments, folder, steps, report, settings):
    passed = True
    # Seconds per part of the walk, reported: on a loaded machine they show
    # which part a walk near its time-out spends its time in.
    began = time.monotonic()
    timing = []

    def lap(part):
        nonlocal began
        now = time.monotonic()
        timing.append("%s %.0f s" % (part, now - began))
        began = now

    host_rules = "MAP %s 127.0.0.1" % DOMAIN
    server = admin_walk.started(admin_walk.fresh_server(arguments, os.path.join(folder, "fresh"), settings=settings))
    context = admin_walk.walk_context(arguments, server, folder, "http://" + DOMAIN, DOMAIN, PHONES, USER)
    context.phone_pages = []
    context.user_phone_pages = []
    windows = []
    try:
        desktop = admin_walk.browser_walk("desktop", context.base, arguments.out, host_rules)
        windows.append(desktop)
        prepare(desktop, context)
        lap("start")
        for name, step in steps:
            try:
                report.append("step passed (%s): %s" % (name, step(desktop, context)))
                lap(name.split()[0])
            except Exception as error:  # the report names what went wrong
                passed = False
                report.append("step FAILED (%s): %r at %s" % (name, error, desktop.driver.current_url))
                try:
                    desktop.shoot("failed_" + name.split()[0])
                except Exception:
                    pass
                break
        phone = admin_walk.browser_walk("phone", context.base, arguments.out, host_rules)
        windows.append(phone)
        try:
            phone_pages(phone, context)
            lap("phone pages")
        except Exception as error:
            passed = False
            report.append("phone pages FAILED: %r at %s" % (error, phone.driver.current_url))
    finally:
        passed &= admin_walk.close_windows(windows, report)
        context.stop_peers()
        server.stop()
        lap("stop")
        report.append("seconds: " + ", ".join(timing))
    for miss in admin_walk.dictionary_misses(server):
        passed = False
        report.append("LOG " + miss)
    return passed


def whole_walk(groups):
    """Every group's steps in order, each once: a group repeats the steps of
    the walk's start it needs (the accounts its steps use)."""
    steps = []
    for group in groups:
        steps += [step for step in group if step not in steps]
    return steps


def main(tag, steps, settings=""):
    groups = steps if steps and isinstance(steps[0], list) else [steps]
    if "--list-groups" in sys.argv[1:]:
        print(len(groups))
        sys.exit(0)
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--data", "--files", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--group", type=int, choices=range(1, len(groups) + 1),
                        help="run only this group of steps (from 1) on a server of its own")
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    steps = groups[arguments.group - 1] if arguments.group else whole_walk(groups)
    if not arguments.inside:
        admin_walk.require_browser()
        sys.exit(started_server.run_inside_namespace(tag))
    os.makedirs(arguments.out, exist_ok=True)
    for old in os.listdir(arguments.out):
        if old.endswith(".png"):
            os.remove(os.path.join(arguments.out, old))
    report = []
    folder = tempfile.mkdtemp(prefix="vantrel-%s-" % tag)
    try:
        passed = run_steps(arguments, folder, steps, report, settings)
    except walk_failed as error:
        report.append("FAILED: %s" % error)
        passed = False
    finally:
        print("\n".join(report))
        shutil.rmtree(folder, ignore_errors=True)
    print("screenshots in " + arguments.out)
    sys.exit(0 if passed else 1)
