#!/usr/bin/python3
"""What a domain administrator and an outside client get when they reach for
what is not theirs, and what the log keeps of secrets, as a table of hostile
cases against the started server in a namespace of the test's own, each
printed with its answer and the figure measured:

- the REST room command "credit" by a domain administrator, with a plain
  amount as with any other: refused, the credit unchanged; by the system
  administrator with a signed, a word and an overflowing amount: refused; a
  plain amount is added; the domain administrator's credit through the REST
  settings, the account page's form and the SOAP requests: unchanged;
- REST paths naming a domain that does not exist, on an installation whose
  domain also carries "localhost": 404 for the system administrator, the
  refusal of any other tenant's domain for a domain administrator, and the
  localhost domain's account untouched;
- a domain administrator giving extension 40 another domain's button list,
  or a registration limit past the installation's (5) or a signed one,
  through the REST path (404 for the list, 403 for the limit, the row
  unchanged) and the account page's
  form (the value not stored, the rest of the form is);
- SOAP AgentLogin/AgentLogout naming a queue or an agent of another domain
  by a number given to it in this domain, by the domain administrator's
  session and by a trusted client: refused, that domain's queue and agent
  rows byte-identical;
- the hold music sources a domain administrator's session is shown: its
  own and the shared ones, never another domain's;
- a user's uploads with a posted file-name hint of "msg", "comment" or a
  path: stored under the name the server makes, another account's message
  and comment files byte-identical and no other file written;
- a domain the super administrator has hidden, reached for by another
  system administrator: its deletion from the domain list's form, by its
  name's deletion, by REST (403 in words) and by SOAP, a change of its
  settings over REST, SOAP CreateAccount, DeleteAccount and DBSet, entering
  it and a change on its own pages or on a system page after he had chosen
  it, and a domain action posted to a system page from a session that
  entered a domain before the super administrator hid it, are all refused,
  the form in words, and the domains stay whole until the super
  administrator deletes the first;
- a SOAP SetExtensionParameterRequest setting a password, with the SOAP log
  at level 9, and a parameter carrying terminal control bytes: the log read
  back holds neither the password nor a raw control byte.
"""
import json
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

ROOT_PASS = "root-Pw-7781"
DOMAIN_ADMIN = ("dadm", "dom-Pw-4410")
SYSTEM_ADMIN = ("sysadm", "sys-Pw-2231")
HIDDEN = "hidden.example.test"
HIDDEN_LATER = "hideme.example.test"
# A domain nobody made: a hidden domain is answered as this one is.
MISSING = "missing.example.test"
NEW_SECRET = "Sip-Secret-90210"
USER_40 = ("40", "web40-Pw-3318")
HOST = "pbx.example.test"

# The rows prepare() adds: a second domain with its queue 800 (agent 900
# logged in) and extension 900, both also reachable in this domain by the
# numbers the system administrator gave them (in the international form the
# server stores them in); this domain's queue 700; one button list per
# domain; hold music of each domain and a shared source; a voicemail
# message of 41 with its comment.
FOREIGN_QUEUE_DID, FOREIGN_AGENT_DID = "+19785550150", "+19785550160"
FOREIGN_LIST, OWN_LIST = 1, 2
FOREIGN_QUEUE_ROW, OWN_QUEUE_ROW = 1, 2
FOREIGN_AGENT_USER = 4
HOLD_MUSIC = {"shared": "shared-hold-music", "own": "own-hold-music", "theirs": "their-hold-music"}
MESSAGE_FILES = ("recordings/msg1.wav", "recordings/comment1.wav")



def prepare(server):
    directory = server.directory
    add = started_server.append_table_rows
    started_server.write_table_rows(directory, "admins", [
        "<row><name>%s</name><password>%s</password><domain>1</domain></row>" % DOMAIN_ADMIN,
        "<row><name>%s</name><password>%s</password></row>" % SYSTEM_ADMIN])
    started_server.add_row_columns(os.path.join(directory, "users", "1.xml"), "<credit>10</credit>")
    started_server.add_row_columns(os.path.join(directory, "extensions", "1.xml"), "<web_pass>%s</web_pass>" % USER_40[1])
    add(directory, "domains", ["<row><name>other.example.test</name><country_code>1</country_code>"
                               "<area_code>212</area_code></row>"])
    add(directory, "domain_alias", ["<row><domain>2</domain><name>other.example.test</name></row>"])
    # Domain 3, hidden by the super administrator.
    add(directory, "domains", ["<row><name>%s</name><visible>false</visible><display>Hidden</display></row>"
                               % HIDDEN])
    add(directory, "domain_alias", ["<row><domain>3</domain><name>%s</name></row>" % HIDDEN])
    # Domain 4, which the super administrator hides while another system
    # administrator works in it.
    add(directory, "domains", ["<row><name>%s</name><display>Later</display></row>" % HIDDEN_LATER])
    add(directory, "domain_alias", ["<row><domain>4</domain><name>%s</name></row>" % HIDDEN_LATER])
    add(directory, "extensions", ["<row><password>secret900-Kt</password><first_name>Olga</first_name></row>"])
    started_server.write_table_rows(directory, "acds", [
        "<row><jump>40 41 900</jump><agents>900</agents></row>", "<row><jump>40 41 900</jump></row>"])
    users = add(directory, "users", [
        "<row><alias>3</alias><domain>2</domain><type>acds</type><id>%d</id></row>" % FOREIGN_QUEUE_ROW,
        "<row><alias>4</alias><domain>2</domain><type>extensions</type><id>3</id></row>",
        "<row><alias>5</alias><domain>1</domain><type>acds</type><id>%d</id></row>" % OWN_QUEUE_ROW])
    assert users[1] == FOREIGN_AGENT_USER
    # Extension 55 of the hidden domain.
    hidden_extension = add(directory, "extensions", ["<row><password>secret55-Hd</password></row>"])[0]
    hidden_user = add(directory, "users", ["<row><domain>3</domain><type>extensions</type><id>%d</id></row>"
                                           % hidden_extension])[0]
    alias = "<row><user>%d</user><domain>%d</domain><name>%s</name><display>%s</display></row>"
    aliases = add(directory, "user_alias", [alias % (users[0], 2, "800", "800"), alias % (users[1], 2, "900", "900"),
                                  alias % (users[2], 1, "700", "700"),
                                  alias % (users[0], 1, FOREIGN_QUEUE_DID, FOREIGN_QUEUE_DID),
                                  alias % (users[1], 1, FOREIGN_AGENT_DID, FOREIGN_AGENT_DID),
                                  alias % (hidden_user, 3, "55", "55")])
    started_server.add_row_columns(os.path.join(directory, "users", "%d.xml" % hidden_user),
                                   "<alias>%d</alias>" % aliases[-1])
    started_server.write_table_rows(directory, "button_lists", [
        "<row><name>reception</name><domain>2</domain></row>", "<row><name>front desk</name><domain>1</domain></row>"])
    started_server.write_table_rows(directory, "mohs", [
        "<row><name>%s</name><type>file</type><file>shared.wav</file></row>" % HOLD_MUSIC["shared"],
        "<row><name>%s</name><type>file</type><file>own.wav</file><domain>1</domain></row>" % HOLD_MUSIC["own"],
        "<row><name>%s</name><type>file</type><file>theirs.wav</file><domain>2</domain></row>" % HOLD_MUSIC["theirs"]])
    # Message 1 is 41's: the row number a name made from a posted prefix and
    # 40's account number would land on.
    started_server.write_table_rows(directory, "messages", [
        "<row><user>2</user><type>vmail</type><new>true</new><filename>%s</filename><comment>%s</comment></row>"
        % MESSAGE_FILES])
    os.makedirs(os.path.join(directory, "recordings"), exist_ok=True)
    for number, name in enumerate(MESSAGE_FILES):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(started_server.tone_wav(300 + 100 * number))
    # An installation's own page showing the hold music list keyword.
    os.makedirs(os.path.join(directory, "html"), exist_ok=True)
    with open(os.path.join(directory, "html", "moh_sources.htm"), "w", encoding="utf-8") as f:
        f.write("{ssi permission domain}<table>{ssi moh_list}</table>\n")


def request(method, path, who, body=None, content_type="application/json", cookie=None):
    return started_server.web_request(HOST, method, path, who, body, content_type, cookie)


def credit_of_40():
    _, body = request("GET", "/rest/domain/pbx.example.test/user_settings/40", ("root", ROOT_PASS))
    try:
        return json.loads(body).get("credit")
    except ValueError:
        return "(unreadable: %r)" % body[:200]


def room_credit(_server):
    answers = []
    # Credit is the system administrators' to give, on the room command as
    # on the account page.
    attempts = [("domain administrator", DOMAIN_ADMIN, amount, "No permission to change the credit")
                for amount in ("1000000", "2.50", "-5")]
    attempts += [("system administrator", ("root", ROOT_PASS), amount, "Invalid credit amount")
                 for amount in ("-5", "abc", "99999999999999999999")]
    attempts.append(("system administrator", ("root", ROOT_PASS), "2.50", None))
    for who, credentials, amount, refusal in attempts:
        body = json.dumps({"parameters": [{"name": "credit", "value": amount}]})
        status, reply = request("POST", "/rest/domain/pbx.example.test/room/40/checkin", credentials, body)
        answers.append((who, amount, status, reply, credit_of_40(), refusal))
    figures = "; ".join("%s %s -> %d %s, credit %s" % answer[:5] for answer in answers)
    for who, amount, status, reply, credit, refusal in answers[:-1]:
        if refusal not in reply or credit != "10":
            return "the amount %s of the %s was not refused" % (amount, who), figures
    if answers[-1][4] != "12.50":
        return "a system administrator's plain amount was not added", figures
    return None, figures


# Credit is the system administrators' to give. The SOAP requests are
# theirs only (his session's elements are skipped), the REST settings pass
# the column over for him, and the account page's form, which takes other
# columns of "users" from him, must not store it.
def credit_elsewhere(server):
    envelope = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>")
    cookie, token = signed_in(server, DOMAIN_ADMIN, "/dom_account.htm?id=1")
    before = credit_of_40()
    attempts = [
        ("REST user settings", lambda: request("POST", "/rest/domain/%s/user_settings/40" % HOST, DOMAIN_ADMIN,
                                               json.dumps({"credit": "1000000"}))),
        ("account form", lambda: post_form("/dom_account.htm", cookie, {
            "token": token, "editaccount": "true", "users:credit:id": "2000000", "credit": "2000000",
            "display_name": "Credit probe"})),
        ("SOAP AddCredit", lambda: request("POST", "/soap", None, envelope % (
            "<AddCredit><Extension>40</Extension><Domain>%s</Domain><Amount>300000</Amount></AddCredit>" % HOST),
            "text/xml", cookie)),
        ("SOAP extension parameter", lambda: request("POST", "/soap", None, envelope % (
            "<SetExtensionParameterRequest><Extension>40@%s</Extension><Parameter>add-credit</Parameter>"
            "<Value>40000</Value></SetExtensionParameterRequest>" % HOST), "text/xml", cookie)),
    ]
    rows = []
    for face, attempt in attempts:
        status, _ = attempt()
        rows.append((face, status, credit_of_40()))
    # The display name shows the form was taken with the credit left out.
    form_taken = settings_of_40().get("display_name") == "Credit probe"
    figures = "credit before %s; " % before + "; ".join("%s -> %d, credit %s" % row for row in rows) + \
        "; the form's other field taken %s" % form_taken
    if not token or not form_taken:
        return "the domain administrator's account form was not taken", figures
    for face, _, credit in rows:
        if credit != before:
            return "the %s raised the credit" % face, figures
    return None, figures


def unknown_domain(_server):
    paths = ["/rest/domain/typo.example.test/user_settings/40", "/rest/domain/typo.example.test/room/40/setdnd",
             "/rest/domain/typo.example.test/settings", "/rest/user/40@typo.example.test/log"]
    rows = []
    for path in paths:
        root_status, _ = request("POST", path, ("root", ROOT_PASS), json.dumps({"dnd": "true"}))
        admin_status, _ = request("POST", path, DOMAIN_ADMIN, json.dumps({"dnd": "true"}))
        rows.append((path, root_status, admin_status))
    _, settings = request("GET", "/rest/domain/pbx.example.test/user_settings/40", ("root", ROOT_PASS))
    dnd = json.loads(settings).get("dnd", "")
    figures = "; ".join("%s: system admin %d, domain admin %d" % row for row in rows) + "; dnd of 40 %r" % dnd
    for path, root_status, admin_status in rows:
        if root_status != 404:
            return "%s answered %d to the system administrator" % (path, root_status), figures
        if admin_status != 403:
            return "%s answered %d to the localhost domain's administrator" % (path, admin_status), figures
    if dnd == "true":
        return "the localhost domain's account was written", figures
    return None, figures


def settings_of_40():
    """Extension 40's stored columns as the system administrator reads them."""
    _, body = request("GET", "/rest/domain/%s/user_settings/40" % HOST, ("root", ROOT_PASS))
    try:
        return json.loads(body)
    except ValueError:
        return {"unreadable": body[:200]}


def signed_in(server, who, page):
    """The session cookie of a form login and the anti-forgery token of the
    page it then opens (a path with its query); empty strings when either
    failed."""
    cookie, _ = server.log_in(who[0], who[1], host=HOST)
    if not cookie:
        return "", ""
    _, _, body = server.get(page, cookie=cookie, host=HOST)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', body)
    return cookie, found.group(1).decode() if found else ""


def post_form(page, cookie, fields):
    """(status, body text) of a page's form posted as a browser would."""
    return request("POST", page, None, urllib.parse.urlencode(fields), "application/x-www-form-urlencoded", cookie)


# The REST path wrote any posted column until the one rule for rows and
# limits from outside reached it: without that rule each refused case below
# answers 200 and stores the foreign list, 6 or -1. The form kept another
# domain's list out before; its signed limit (-1 read as under 5) was let in.
def profile_and_limits(server):
    rows = []
    # Another domain's list is answered as a list that is not there (404), a
    # limit past the requester's as refused (403).
    rest = [({"profile": str(FOREIGN_LIST)}, 404), ({"max_regs": "6"}, 403), ({"max_regs": "-1"}, 403),
            ({"profile": str(OWN_LIST), "max_regs": "5"}, 200)]
    for members, expected in rest:
        allowed = expected == 200
        before = settings_of_40()
        body = dict(members, dnd="false" if before.get("dnd") == "true" else "true")
        status, _ = request("POST", "/rest/domain/%s/user_settings/40" % HOST, DOMAIN_ADMIN, json.dumps(body))
        after = settings_of_40()
        written = all(after.get(column) == value for column, value in body.items())
        unchanged = all(after.get(column) == before.get(column) for column in body)
        rows.append(("REST", members, status, after.get("profile"), after.get("max_regs"),
                     status == expected and (written if allowed else unchanged)))
    cookie, token = signed_in(server, DOMAIN_ADMIN, "/dom_account.htm?id=1")
    form = [({"profile": str(FOREIGN_LIST)}, False), ({"max_regs": "9"}, False), ({"max_regs": "-1"}, False),
            ({"profile": str(OWN_LIST), "max_regs": "4"}, True)]
    for number, (members, allowed) in enumerate(form):
        before = settings_of_40()
        # The display name is a column the form may change: it shows the
        # form was taken while the refused value was left out.
        fields = dict(members, token=token, editaccount="true", display_name="Berg %d" % number)
        status, _ = post_form("/dom_account.htm", cookie, fields)
        after = settings_of_40()
        taken = after.get("display_name") == fields["display_name"]
        stored = all(after.get(column) == value for column, value in members.items())
        unchanged = all(after.get(column) == before.get(column) for column in members)
        rows.append(("form", members, status, after.get("profile"), after.get("max_regs"),
                     taken and (stored if allowed else unchanged)))
    figures = "; ".join("%s %s -> %d, profile %r, max_regs %r" % row[:5] for row in rows)
    if not token:
        return "the domain administrator got no form token", figures
    for face, members, status, _, _, right in rows:
        if not right:
            return "%s %s was answered %d and the row is not as it should be" % (face, members, status), figures
    return None, figures


def soap_agent(element, agent, queue, cookie=None):
    body = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
            "<soapenv:Body><%s><Agent>%s</Agent><Domain>%s</Domain><Acd>%s</Acd></%s></soapenv:Body>"
            "</soapenv:Envelope>" % (element, agent, HOST, queue, element))
    status, answer = request("POST", "/soap", None, body, "text/xml", cookie)
    found = re.search(r"<Ok>(\w+)</Ok>", answer)
    return status, found.group(1) if found else answer[:120]


# Agents and queues were found by find_account, which follows a number this
# domain gave to another domain's account: the domain administrator would
# then log 40 into queue 800 ("900 40"), and a trusted client log 900 into
# this domain's 700 or out of its own 800, each changing the rows compared.
def agent_queues(server):
    def files():
        return {name: open(os.path.join(server.directory, name), "rb").read()
                for name in ("acds/%d.xml" % FOREIGN_QUEUE_ROW, "users/%d.xml" % FOREIGN_AGENT_USER)}
    before = files()
    cookie, _ = server.log_in(DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], host=HOST)
    cases = [("domain administrator", cookie, "AgentLogin", "40", FOREIGN_QUEUE_DID),
             ("trusted client", None, "AgentLogin", "40", FOREIGN_QUEUE_DID),
             ("trusted client", None, "AgentLogin", FOREIGN_AGENT_DID, "700"),
             ("trusted client", None, "AgentLogout", FOREIGN_AGENT_DID, FOREIGN_QUEUE_DID)]
    answers = [(who, element, agent, queue) + soap_agent(element, agent, queue, session)
               for who, session, element, agent, queue in cases]
    # The same administrator logs 40 into the own queue: once that is in
    # the row file, so is anything a refused request had written.
    control = soap_agent("AgentLogin", "40", "700", cookie)
    landed = started_server.wait_until(lambda: "40" in started_server.row_values(
        server, "acds", OWN_QUEUE_ROW).get("agents", "").split(), 10)
    own_agents = started_server.row_values(server, "acds", OWN_QUEUE_ROW).get("agents", "")
    after = files()
    figures = "; ".join("%s %s %s in %s -> %d %s" % answer for answer in answers) + \
        "; control %d %s, queue 700 agents %r; other domain's rows identical %s" % (
            control + (own_agents, {name: before[name] == after[name] for name in before}))
    if not cookie:
        return "the domain administrator could not sign in", figures
    if control[1] != "true" or not landed:
        return "the own queue's agent login did not land", figures
    for who, element, agent, queue, _, ok in answers:
        if ok != "false":
            return "%s's %s of %s in %s answered %s" % (who, element, agent, queue, ok), figures
    if "900" in own_agents.split():
        return "another domain's agent joined queue 700", figures
    for name in before:
        if before[name] != after[name]:
            return "%s of the other domain changed" % name, figures
    return None, figures


# The list keyword showed every domain's sources to any session; the shipped
# domain page and the REST list are its other faces and must agree.
def hold_music(server):
    cookie, _ = server.log_in(DOMAIN_ADMIN[0], DOMAIN_ADMIN[1], host=HOST)
    faces = {}
    for page in ("/moh_sources.htm", "/dom_audio.htm"):
        status, _, body = server.get(page, cookie=cookie, host=HOST)
        faces[page] = (status, body.decode("utf-8", "replace"))
    faces["REST moh"] = request("GET", "/rest/domain/%s/moh" % HOST, DOMAIN_ADMIN)
    shown = {face: [kind for kind, name in HOLD_MUSIC.items() if name in body] for face, (_, body) in faces.items()}
    figures = "; ".join("%s %d shows %s" % (face, faces[face][0], shown[face]) for face in faces)
    if not cookie:
        return "the domain administrator could not sign in", figures
    if sorted(shown["/moh_sources.htm"]) != ["own", "shared"]:
        return "the hold music list keyword did not show own and shared only", figures
    for face in faces:
        if "own" not in shown[face]:
            return "%s did not list the domain's own source" % face, figures
        if "theirs" in shown[face]:
            return "%s listed another domain's source" % face, figures
    return None, figures


def tree_files(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


# A posted prefix named the file "recordings/<prefix><account>.wav": "msg"
# and "comment" from 40 (account 1) wrote over 41's message 1 and its
# comment. The server now makes the name from the account and the column;
# the prefixes with a slash were refused even then and stay as a guard.
def upload_names(server):
    recordings = os.path.join(server.directory, "recordings")
    cookie, token = signed_in(server, USER_40, "/usr_core_settings.htm")
    before = tree_files(recordings)
    stored = os.path.join(recordings, "prompts", "1", "personal.wav")
    rows = []
    for number, prefix in enumerate(("msg", "comment", "../msg", "prompts/2/personal", "/tmp/vantrel-upload")):
        upload = started_server.tone_wav(600 + 50 * number)
        status, _ = post_form("/usr_core_settings.htm", cookie, {
            "token": token, "editaccount": "true", "wav_hint": "prompt:personal:" + prefix, "prompt": upload})

        def landed(expected=upload):
            return os.path.exists(stored) and open(stored, "rb").read() == expected
        rows.append((prefix, status, started_server.wait_until(landed, 10)))
    after = tree_files(recordings)
    touched = sorted(name for name in set(before) | set(after)
                     if before.get(name) != after.get(name) and not name.startswith("prompts/1/"))
    figures = "; ".join("%r -> %d, stored under prompts/1/personal.wav %s" % row for row in rows) + \
        "; other files changed %s, /tmp/vantrel-upload1.wav %s" % (touched, os.path.exists("/tmp/vantrel-upload1.wav"))
    if not token:
        return "the user got no form token", figures
    if touched or os.path.exists("/tmp/vantrel-upload1.wav"):
        return "an upload wrote a file of another name", figures
    for prefix, _, landed in rows:
        if not landed:
            return "the upload with %r was not stored under the server's name" % prefix, figures
    return None, figures


def domain_numbers(server, domain):
    """The account numbers of the domain, as its alias rows hold them."""
    numbers = set()
    for row in range(1, 40):
        values = started_server.row_values(server, "user_alias", row)
        if values.get("domain") == str(domain):
            numbers.add(values.get("name"))
    return numbers


def hidden_domain(server):
    def whole():
        row = started_server.row_values(server, "domains", 3)
        return os.path.exists(os.path.join(server.directory, "domains", "3.xml")) and \
            row.get("display") == "Hidden" and not row.get("area_code") and domain_numbers(server, 3) == {"55"}
    envelope = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>")
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_domains.htm")
    rows = []

    def soap(body):
        return request("POST", "/soap", None, envelope % body, "text/xml", cookie)

    # Each face is asked the same of a domain nobody made: the answers must
    # be the same, names aside, so that none tells a hidden domain from a
    # missing one.
    missing_answers = {}

    def attempt(face, send, send_missing=None):
        status, body = send()
        rows.append((face, status, body, whole()))
        if send_missing:
            missing_answers[face] = send_missing()
    attempt("domain list form", lambda: post_form("/reg_domains.htm", cookie, {
        "token": token, "delete_domain": "true", "domains": "3"}))
    notice = server.get("/reg_domains.htm", cookie=cookie, host=HOST)[2].decode("utf-8", "replace")
    def rest_delete_of(name):
        return lambda: request("DELETE", "/rest/system/domains/%s" % name, SYSTEM_ADMIN)

    def rest_settings_of(name):
        return lambda: request("POST", "/rest/domain/%s/settings" % name, SYSTEM_ADMIN,
                               json.dumps({"display": "Changed"}))

    def soap_delete_domain(name):
        return lambda: soap("<DeleteDomain><name>%s</name></DeleteDomain>" % name)

    def soap_create_account(name):
        return lambda: soap("<CreateAccount><domain>%s</domain><type>extensions</type><name>77</name>"
                            "</CreateAccount>" % name)

    def soap_delete_account(name):
        return lambda: soap("<DeleteAccount><domain>%s</domain><type>extensions</type><name>55</name>"
                            "</DeleteAccount>" % name)

    attempt("REST DELETE", rest_delete_of(HIDDEN), rest_delete_of(MISSING))
    rest_delete = rows[-1]
    attempt("REST settings", rest_settings_of(HIDDEN), rest_settings_of(MISSING))
    attempt("SOAP DeleteDomain", soap_delete_domain(HIDDEN), soap_delete_domain(MISSING))
    attempt("SOAP CreateAccount", soap_create_account(HIDDEN), soap_create_account(MISSING))
    attempt("SOAP DeleteAccount", soap_delete_account(HIDDEN), soap_delete_account(MISSING))
    attempt("SOAP DBSet", lambda: soap("<DBSet><Table>domains</Table><Index>3</Index><Column><Name>area_code</Name>"
                                       "<Value>999</Value></Column></DBSet>"))
    # Entered as the domain list's link enters it, then changed from a
    # system page.
    server.get("/dom_index.htm?gotodomain=3", cookie=cookie, host=HOST)
    attempt("system page after entering", lambda: post_form("/reg_index.htm", cookie, {
        "token": token, "editdomain": "true", "display": "Changed"}))
    # Chosen as the domain list's link chooses it, then changed on its page.
    server.get("/dom_settings.htm?domainedit=3", cookie=cookie, host=HOST)
    _, _, page = server.get("/dom_settings.htm", cookie=cookie, host=HOST)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', page)
    attempt("domain's own page", lambda: post_form("/dom_settings.htm", cookie, {
        "token": found.group(1).decode() if found else "", "editdomain": "true", "display": "Changed"}))
    attempt("name deletion", lambda: post_form("/dom_settings.htm", cookie, {
        "token": found.group(1).decode() if found else "", "domaindel": HIDDEN}))
    names_kept = any(started_server.row_values(server, "domain_alias", row).get("name") == HIDDEN
                     for row in range(1, 10))
    # A session in a domain the super administrator then hides: an action
    # posted to a system page, which works on the session's domain.
    server.get("/dom_index.htm?gotodomain=4", cookie=cookie, host=HOST)
    hidden_later = request("POST", "/rest/domain/%s/settings" % HIDDEN_LATER, ("root", ROOT_PASS),
                           json.dumps({"visible": "false"}))[0]
    later = post_form("/reg_index.htm", cookie, {"token": token, "addacc": "true", "type": "extensions",
                                                 "account_ext": "66"})
    later_notice = server.get("/reg_index.htm", cookie=cookie, host=HOST)[2].decode("utf-8", "replace")
    later_numbers = domain_numbers(server, 4)
    # The super administrator's deletion goes through.
    request("DELETE", "/rest/system/domains/%s" % HIDDEN, ("root", ROOT_PASS))
    deleted = started_server.wait_until(lambda: not os.path.exists(os.path.join(server.directory, "domains",
                                                                                "3.xml")), 10)
    figures = "; ".join("%s -> %d, domain whole %s" % (face, status, kept) for face, status, _, kept in rows) + \
        "; its name kept %s; the list says why %s; the super administrator's deletion %s" % (
            names_kept, "hidden this domain" in notice, deleted) + \
        "; REST DELETE said %r; hidden later %d, addacc %d, numbers there %s, told %s" % (
            rest_delete[2][:100], hidden_later, later[0], later_numbers, "hidden this domain" in later_notice)
    if not token:
        return "the system administrator got no form token", figures
    for face, status, _, kept in rows:
        if not kept:
            return "the %s changed the hidden domain" % face, figures
    for face, status, body, _ in rows:
        if face not in missing_answers:
            continue
        missing_status, missing_body = missing_answers[face]
        if (status, body.replace(HIDDEN, MISSING)) != (missing_status, missing_body):
            return "the %s told the hidden domain from a missing one: %d %r against %d %r" % (
                face, status, body[:160], missing_status, missing_body[:160]), figures
        if "has hidden" in body:
            return "the %s named the hiding: %r" % (face, body[:160]), figures
    if rest_delete[1] != 404 or "no domain is named" not in rest_delete[2]:
        return "the REST deletion of the hidden domain was not refused as a missing domain's", figures
    if hidden_later != 200 or started_server.row_values(server, "domains", 4).get("visible") != "false":
        return "the super administrator could not hide the second domain", figures
    if later_numbers:
        return "the action posted to a system page reached the domain hidden meanwhile", figures
    if "has hidden" in notice or "hidden this domain" in notice or "Deleted." in notice:
        return "the domain list told of the hidden domain: %r" % notice[:200], figures
    if not names_kept:
        return "the hidden domain's name was deleted", figures
    if not deleted:
        return "the super administrator could not delete the hidden domain", figures
    return None, figures


def soap_secrets(server):
    envelope = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>")
    set_password = ("<SetExtensionParameterRequest><Extension>40@pbx.example.test</Extension>"
                    "<Parameter>password</Parameter><Value>%s</Value></SetExtensionParameterRequest>" % NEW_SECRET)
    forged = ("<SetExtensionParameterRequest><Extension>40@pbx.example.test</Extension>"
              "<Parameter>x\x1b[2J\x1b]0;owned\x07</Parameter><Value>1</Value></SetExtensionParameterRequest>")
    first, answer = request("POST", "/soap", None, envelope % set_password, "text/xml")
    second, _ = request("POST", "/soap", None, envelope % forged, "text/xml")
    started_server.wait_until(lambda: "Unknown parameter" in server.log_text(), 10)
    with open(server.log, "rb") as f:
        log = f.read()
    raw_controls = sorted({b for b in log if b < 0x20 and b not in (0x09, 0x0A, 0x0D)})
    figures = "password set %d %s, forged parameter %d; log %d bytes, secret in it %s, raw control bytes %s" % (
        first, "<Ok>true</Ok>" in answer, second, len(log), NEW_SECRET.encode() in log, raw_controls)
    if "<Ok>true</Ok>" not in answer:
        return "the password was not set", figures
    if b"Receive SOAP request" not in log:
        return "the SOAP request was not logged at all", figures
    if NEW_SECRET.encode() in log:
        return "the password reached the log", figures
    if raw_controls:
        return "raw control bytes reached the log", figures
    return None, figures


def run_cases(arguments):
    settings = ("<pw_user>root</pw_user><pw_pass>%s</pw_pass><log_event_soap>9</log_event_soap>"
                "<log_event_general>9</log_event_general><soap_trusted_ip>127.0.0.1</soap_trusted_ip>"
                % started_server.md5_hex(ROOT_PASS))
    return started_server.run_hostile_table(arguments, "tenants", settings, prepare, (
        ("room credit", room_credit), ("credit elsewhere", credit_elsewhere),
        ("unknown domain", unknown_domain), ("profile, limits", profile_and_limits),
        ("agent, queue", agent_queues), ("hold music", hold_music), ("upload names", upload_names),
        ("hidden domain", hidden_domain), ("SOAP secrets", soap_secrets)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("tenants", run_cases))
