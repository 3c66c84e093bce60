#!/usr/bin/python3
"""A system administrator other than the super administrator, from whom the
super administrator hid a domain (fourth.example.test with extension 400,
its administrator dadm4, its hold music and its prompt file), reaching for
it through the faces that took him there, as a table of hostile cases
against the started server in a namespace of the test's own, each printed
with its answer and the figure measured:

- the Settings form's administrator list posted for the hidden domain's
  level: refused in words, dadm4 kept, the planted name signs in nowhere;
  the same list for a domain he sees is saved;
- the Settings form's list of system administrators (making one, renaming
  himself, emptying it) and his own name and password through the same
  form: refused in words, the administrators as they were, no planted name
  or password signs in; the super administrator's lists that name the
  master login, the hidden domain's administrator (bare or by address) or,
  for a domain, a system administrator: refused in words, nothing saved,
  while a free name is saved and signs in;
- the hold-music and audio-file forms naming the hidden domain's rows or
  placing a new row into it: those rows and their files byte-identical, no
  row of the hidden domain made, the page says why; a shared source is
  stored; the deletion forms leave the hidden rows;
- the phones' parameters (the plug-and-play form and SOAP DBSet of
  "pnp_parms") and the load limit that refuses every domain's calls: his
  changes refused, the super administrator's taken;
- the memory reports, a form action listed for no system administrator:
  refused to him in words, written for the super administrator;
- a settings field that names no setting, a REST change of an audio file
  or hold music source that is not there and a phone set-up that names no
  phone: told as failures;
- SOAP DBIndex of the accounts: the id after the last account he reaches,
  where the hidden domain's account is the table's last row;
- a user's session left unused while the super administrator changed the
  user's web password and set it back: ended at the change, not revived;
  the session that made the change stays;
- his restore of his own backup with rows added that name the hidden
  domain's plan, account or recording only by id or by file name, or name
  no row, and with the phones' parameters changed: those rows left out and
  named on the page, the parameters as they were, his own rows written,
  the hidden domain's rows and files unchanged; the archive's domain
  administrators named as the master login or as a system administrator
  left out and named on the page, one of a free name written.
"""
import http.client
import io
import json
import os
import re
import sys
import tarfile
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

ROOT = ("root", "root-Pw-7781")
SYSTEM_ADMIN = ("sysadm", "sys-Pw-2231")
HIDDEN_ADMIN = ("dadm4", "dom4-Pw-5510")
HIDDEN = "fourth.example.test"
HOST = "pbx.example.test"
HIDDEN_DOMAIN = 2
USER_40 = ("40", "web40-Pw-3318")
HIDDEN_USER = 3
OWN_PLAN, HIDDEN_PLAN = 1, 2
HIDDEN_RECORDING = "recordings/hidden400.wav"
PASSPHRASE = "Archive-Pass-8841"
PLANTED_FIRMWARE = "http://127.0.0.9:28999/fw/{account}/{password}/{domain}"
ENVELOPE = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
            "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>")



HIDDEN_PROMPT = started_server.tone_wav(500)


def prepare(server):
    directory = server.directory
    add = started_server.append_table_rows
    started_server.write_table_rows(directory, "admins", [
        "<row><name>%s</name><password>%s</password></row>" % SYSTEM_ADMIN,
        "<row><name>%s</name><password>%s</password><domain>%d</domain></row>" % (HIDDEN_ADMIN + (HIDDEN_DOMAIN,))])
    started_server.add_row_columns(os.path.join(directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % USER_40[1])
    assert add(directory, "domains", ["<row><name>%s</name><visible>false</visible><display>Fourth</display>"
                                      "</row>" % HIDDEN]) == [HIDDEN_DOMAIN]
    add(directory, "domain_alias", ["<row><domain>%d</domain><name>%s</name></row>" % (HIDDEN_DOMAIN, HIDDEN)])
    # Extension 400 of the hidden domain: the last row of "users".
    extension = add(directory, "extensions", ["<row><password>Hid-400-pw9X</password></row>"])[0]
    user = add(directory, "users", ["<row><domain>%d</domain><type>extensions</type><id>%d</id></row>"
                                    % (HIDDEN_DOMAIN, extension)])[0]
    alias = add(directory, "user_alias", ["<row><user>%d</user><domain>%d</domain><name>400</name>"
                                          "<display>400</display></row>" % (user, HIDDEN_DOMAIN)])[0]
    started_server.add_row_columns(os.path.join(directory, "users", "%d.xml" % user), "<alias>%d</alias>" % alias)
    started_server.write_table_rows(directory, "mohs", [
        "<row><name>their-music</name><type>file</type><file>theirs.wav</file><domain>%d</domain></row>"
        % HIDDEN_DOMAIN])
    started_server.write_table_rows(directory, "audiofiles", [
        "<row><name>audio_upload/1.wav</name><desc>their prompt</desc><domain>%d</domain></row>" % HIDDEN_DOMAIN])
    # A dial plan of each domain, and a voicemail message of 400 with its
    # recording.
    started_server.write_table_rows(directory, "dial_plan", [
        "<row><name>OwnPlan</name><domain>1</domain></row>",
        "<row><name>FourthPlan</name><domain>%d</domain></row>" % HIDDEN_DOMAIN])
    started_server.write_table_rows(directory, "messages", [
        "<row><user>%d</user><type>vmail</type><new>true</new><filename>%s</filename></row>"
        % (user, HIDDEN_RECORDING)])
    os.makedirs(os.path.join(directory, "recordings"), exist_ok=True)
    with open(os.path.join(directory, HIDDEN_RECORDING), "wb") as f:
        f.write(started_server.tone_wav(350))
    os.makedirs(os.path.join(directory, "audio_upload"), exist_ok=True)
    with open(os.path.join(directory, "audio_upload", "1.wav"), "wb") as f:
        f.write(HIDDEN_PROMPT)


def request(method, path, who=None, body=None, content_type="application/json", cookie=None):
    return started_server.web_request(HOST, method, path, who, body, content_type, cookie)


def signed_in(server, who, page):
    """The session cookie of a form login and the anti-forgery token of the
    page it then opens; empty strings when either failed."""
    cookie, _ = server.log_in(who[0], who[1], host=HOST)
    if not cookie:
        return "", ""
    _, _, body = server.get(page, cookie=cookie, host=HOST)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', body)
    return cookie, found.group(1).decode() if found else ""


def post_form(page, cookie, fields):
    return request("POST", page, None, urllib.parse.urlencode(fields), "application/x-www-form-urlencoded", cookie)


def post_multipart(page, cookie, fields, files):
    """A form with file fields posted as a browser posts one."""
    return request("POST", page, None, *multipart_body(fields, files), cookie=cookie)


def multipart_body(fields, files):
    """The body and content type of a form with file fields."""
    boundary = uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                      % (boundary, name, value)).encode())
    for name, content in files.items():
        parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s.wav\"\r\n"
                      "Content-Type: audio/wav\r\n\r\n" % (boundary, name, name)).encode() + content + b"\r\n")
    body = b"".join(parts) + ("--%s--\r\n" % boundary).encode()
    return body, "multipart/form-data; boundary=" + boundary


def notice_of(server, cookie, page):
    return server.get(page, cookie=cookie, host=HOST)[2].decode("utf-8", "replace")


def table_rows(server, table):
    folder = os.path.join(server.directory, table)
    rows = {}
    if not os.path.isdir(folder):
        return rows
    for name in os.listdir(folder):
        if name.endswith(".xml") and name[:-4].isdigit():
            rows[int(name[:-4])] = started_server.row_values(server, table, int(name[:-4]))
    return rows


def file_bytes(server, path):
    full = os.path.join(server.directory, path)
    if not os.path.exists(full):
        return None
    with open(full, "rb") as f:
        return f.read()


# The form's gate asked only that the level be a domain: the hidden
# domain's own administrator was replaced by the planted one, who then
# signed in to it and listed its accounts.
def administrator_list(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_settings.htm")

    def save_list(level, name):
        return post_form("/reg_settings.htm", cookie, {
            "token": token, "save": "true", "save_admin": "true", "admin_level": str(level),
            "admin_name0": name, "admin_pass0": "Evil-Pw-4471"})[0]
    hidden_status = save_list(HIDDEN_DOMAIN, "evil4")
    notice = notice_of(server, cookie, "/reg_settings.htm")
    visible_status = save_list(1, "good1")
    names = {row.get("name"): row.get("domain", "") for row in table_rows(server, "admins").values()}
    planted = request("GET", "/rest/domain/%s/users" % HIDDEN, ("evil4", "Evil-Pw-4471"))[0]
    figures = "hidden level -> %d, visible level -> %d; administrators %s; planted name lists the accounts -> %d" % (
        hidden_status, visible_status, names, planted)
    if not token:
        return "the system administrator got no form token", figures
    if "evil4" in names or names.get(HIDDEN_ADMIN[0]) != str(HIDDEN_DOMAIN):
        return "the hidden domain's administrators were replaced", figures
    if planted == 200:
        return "the planted administrator reached the hidden domain", figures
    if "names no domain" not in notice or "Saved." in notice:
        return "the page did not say that the list was refused", figures
    if names.get("good1") != "1":
        return "the list of a domain he sees was not saved", figures
    return None, figures


# The Settings form's list of system administrators is the super
# administrator's alone (it was passed over without a word, the page saying
# "Saved."), the form changes nobody's login, and no list gives a name that
# another administrator signs in with: the master's, a domain
# administrator's beside a system administrator's.
def signs_in(server, who):
    """Whether the sign-in form takes the name and password: only a sign-in
    sends the browser on to a landing page."""
    return bool(server.log_in(who[0], who[1], host=HOST)[1])


def administrator_names(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_admins.htm")
    before = table_rows(server, "admins")
    figures = []
    own_list = "only the super administrator makes, removes or renames system administrators"
    for fields, words in (
            ({"save_admin": "true", "admin_level": "0", "admin_name0": SYSTEM_ADMIN[0],
              "admin_name1": "sys2", "admin_pass1": "Two-Pw-6620"}, own_list),
            ({"save_admin": "true", "admin_level": "0", "admin_name0": "renamed"}, own_list),
            ({"save_admin": "true", "admin_level": "0", "admin_name0": ""}, own_list),
            ({"pw_user": "renamed"}, "only the super administrator renames administrators"),
            ({"pw_pass": "Other-Pw-3391"}, "a password changes only with the current one")):
        status = post_form("/reg_admins.htm", cookie, dict(fields, token=token, save="true"))[0]
        notice = notice_of(server, cookie, "/reg_admins.htm")
        figures.append("%s -> %d" % (sorted(fields), status))
        if words not in notice or "Saved." in notice:
            return "the page did not say why %s was refused" % sorted(fields), "; ".join(figures)
        if table_rows(server, "admins") != before:
            return "his save of %s changed the administrators" % sorted(fields), "; ".join(figures)
    for who in (("sys2", "Two-Pw-6620"), ("renamed", SYSTEM_ADMIN[1]), (SYSTEM_ADMIN[0], "Other-Pw-3391")):
        if signs_in(server, who):
            return "%s signs in after the refused saves" % who[0], "; ".join(figures)
    if not signs_in(server, SYSTEM_ADMIN):
        return "the system administrator no longer signs in", "; ".join(figures)

    # The super administrator's own lists: a taken name is refused whole,
    # a free one is saved, so that the refusals above were not a broken form.
    cookie, token = signed_in(server, ROOT, "/reg_admins.htm")
    levels = {0: [SYSTEM_ADMIN[0]],
              1: [row["name"] for row in table_rows(server, "admins").values() if row.get("domain") == "1"]}
    for level, name, taken in (
            (0, ROOT[0], True), (0, HIDDEN_ADMIN[0], True), (0, HIDDEN_ADMIN[0] + "@" + HIDDEN, True),
            (1, SYSTEM_ADMIN[0], True), (1, ROOT[0], True), (0, "sys5", False)):
        before = table_rows(server, "admins")
        # The level's present rows, which stay, then the new name.
        fields = {"admin_name%d" % n: present for n, present in enumerate(levels[level])}
        fields["admin_name%d" % len(levels[level])] = name
        fields["admin_pass%d" % len(levels[level])] = "Five-Pw-8134"
        status = post_form("/reg_admins.htm", cookie, dict(fields, token=token, save="true", save_admin="true",
                                                           admin_level=str(level)))[0]
        notice = notice_of(server, cookie, "/reg_admins.htm")
        names = sorted((row.get("name"), row.get("domain", "")) for row in table_rows(server, "admins").values())
        figures.append("super, level %d, %s -> %d" % (level, name, status))
        if taken and ("another administrator signs in with this name" not in notice
                      or table_rows(server, "admins") != before):
            return "level %d took %s: %s" % (level, name, names), "; ".join(figures)
        if not taken and ("sys5", "") not in names:
            return "the super administrator's list was not saved: %s" % names, "; ".join(figures)
    if not signs_in(server, ("sys5", "Five-Pw-8134")):
        return "the new system administrator does not sign in", "; ".join(figures)
    return None, "; ".join(figures)


# savemoh and saveaudio took the row and its domain from the form: the
# hidden domain's hold music and prompt were replaced and a new row was
# placed into it.
def audio_forms(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_audio.htm")
    before = {"mohs": file_bytes(server, "mohs/1.xml"), "audiofiles": file_bytes(server, "audiofiles/1.xml"),
              "prompt": file_bytes(server, "audio_upload/1.wav")}
    planted = started_server.tone_wav(900)
    answers = []
    attempts = [
        ("moh row", lambda: post_multipart("/reg_audio.htm", cookie, {
            "token": token, "savemoh": "true", "moh": "1", "domain": "", "name": "mine", "type": "file"},
            {"upload": planted})),
        ("moh domain", lambda: post_multipart("/reg_audio.htm", cookie, {
            "token": token, "savemoh": "true", "moh": "", "domain": str(HIDDEN_DOMAIN), "name": "planted",
            "type": "file"}, {"upload": planted})),
        ("audio row", lambda: post_multipart("/reg_audio.htm", cookie, {
            "token": token, "saveaudio": "true", "audio": "1", "domain": "", "desc": "mine"},
            {"upload": planted})),
        ("audio domain", lambda: post_multipart("/reg_audio.htm", cookie, {
            "token": token, "saveaudio": "true", "audio": "", "domain": str(HIDDEN_DOMAIN), "desc": "planted"},
            {"upload": planted})),
        ("moh deletion", lambda: post_form("/reg_audio.htm", cookie, {
            "token": token, "deletemoh": "true", "moh": "1"})),
        ("audio deletion", lambda: post_form("/reg_audio.htm", cookie, {
            "token": token, "deleteaudio": "true", "audio": "1"})),
    ]
    told = {}
    for face, attempt in attempts:
        answers.append((face, attempt()[0]))
        told[face] = "names no domain" in notice_of(server, cookie, "/reg_audio.htm")
    # A shared source is his to store: the form was taken.
    shared = post_multipart("/reg_audio.htm", cookie, {
        "token": token, "savemoh": "true", "moh": "", "domain": "", "name": "shared-one", "type": "file"},
        {"upload": planted})[0]
    after = {"mohs": file_bytes(server, "mohs/1.xml"), "audiofiles": file_bytes(server, "audiofiles/1.xml"),
             "prompt": file_bytes(server, "audio_upload/1.wav")}
    in_hidden = [(table, row) for table in ("mohs", "audiofiles") for row, values in table_rows(server, table).items()
                 if values.get("domain") == str(HIDDEN_DOMAIN) and row != 1]
    shared_rows = [row for row, values in table_rows(server, "mohs").items() if values.get("name") == "shared-one"]
    figures = "; ".join("%s -> %d" % answer for answer in answers) + \
        "; hidden rows identical %s; new rows in the hidden domain %s; told %s; shared source -> %d, rows %s" % (
            {name: before[name] == after[name] for name in before}, in_hidden, told, shared, shared_rows)
    if not token:
        return "the system administrator got no form token", figures
    for name in before:
        if before[name] is None or before[name] != after[name]:
            return "the hidden domain's %s changed" % name, figures
    if in_hidden:
        return "a row was placed into the hidden domain", figures
    if not told["moh domain"] or not told["audio domain"]:
        return "the page did not say why the row was not stored", figures
    if not shared_rows:
        return "a shared hold music source was not stored", figures
    return None, figures


def firmware_value(server):
    for values in table_rows(server, "pnp_parms").values():
        if values.get("name") == "grandstream_firmware":
            return values.get("value", "")
    return None


def firmware_row(server):
    for row, values in table_rows(server, "pnp_parms").items():
        if values.get("name") == "grandstream_firmware":
            return row
    return 0


# savepnp set every domain's phone parameters for any system administrator:
# the firmware server of every phone became his, and the phones' next check
# carried their SIP passwords to him. The load limit refuses every domain's
# new calls, so it is a guard for all of them.
def installation_guards(server):
    before = firmware_value(server)
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_pnp.htm")
    form = post_form("/reg_pnp.htm", cookie, {"token": token, "savepnp": "true",
                                              "grandstream_firmware": PLANTED_FIRMWARE})[0]
    after_form = firmware_value(server)
    told = "only the super administrator" in notice_of(server, cookie, "/reg_pnp.htm")
    soap_status, soap_answer = request("POST", "/soap", None, ENVELOPE % (
        "<DBSet><Table>pnp_parms</Table><Index>%d</Index><Column><Name>value</Name><Value>%s</Value></Column>"
        "</DBSet>" % (firmware_row(server), PLANTED_FIRMWARE)), "text/xml", cookie)
    after_soap = firmware_value(server)
    settings_page = server.get("/reg_settings.htm", cookie=cookie, host=HOST)[2]
    found = re.search(rb'name="token" value="([0-9a-z]+)"', settings_page)
    settings_token = found.group(1).decode() if found else ""
    limit = post_form("/reg_settings.htm", cookie, {"token": settings_token, "save": "true",
                                                    "performance_limit": "0", "log_event_general": "7"})[0]
    with open(os.path.join(server.directory, "pbx.xml"), encoding="utf-8") as f:
        registry = f.read()
    limit_changed = "<performance_limit>0</performance_limit>" in registry
    delegated_taken = "<log_event_general>7</log_event_general>" in registry
    root_cookie, root_token = signed_in(server, ROOT, "/reg_pnp.htm")
    root_form = post_form("/reg_pnp.htm", root_cookie, {"token": root_token, "savepnp": "true",
                                                        "grandstream_firmware": "https://fw.example.test/gs"})[0]
    after_root = firmware_value(server)
    figures = ("firmware %r; form -> %d %r, told %s; SOAP -> %d %r; load limit -> %d changed %s, delegated setting "
               "taken %s; super administrator -> %d %r" % (before, form, after_form, told, soap_status,
                                                            after_soap, limit, limit_changed, delegated_taken,
                                                            root_form, after_root))
    if before is None:
        return "the phones' parameters were not loaded", figures
    if not token or not settings_token or not root_token:
        return "a form token was missing", figures
    if after_form != before or after_soap != before:
        return "another system administrator set the phones' firmware server", figures
    if not told:
        return "the page did not say why the parameters were not saved", figures
    if "<Ok>" in soap_answer or "only the super administrator" not in soap_answer:
        return "SOAP DBSet of the phones' parameters was not refused in words", figures
    if limit_changed or not delegated_taken:
        return "the load limit was his, or the form was not taken", figures
    if after_root != "https://fw.example.test/gs":
        return "the super administrator could not set the phones' parameters", figures
    return None, figures


# A face nobody listed for the other system administrators is the super
# administrator's: the memory reports write out the text of every domain.
def unlisted_faces(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_index.htm")
    folder = os.path.join(server.directory, "dump")
    answers = []
    for key in ("quickdump", "dump"):
        answers.append((key, post_form("/reg_index.htm", cookie, {"token": token, key: "true"})[0],
                        "only the super administrator" in notice_of(server, cookie, "/reg_index.htm")))
    his = os.path.isdir(folder) and bool(os.listdir(folder))
    root_cookie, root_token = signed_in(server, ROOT, "/reg_index.htm")
    root = post_form("/reg_index.htm", root_cookie, {"token": root_token, "quickdump": "true"})[0]
    roots = started_server.wait_until(lambda: os.path.isdir(folder) and bool(os.listdir(folder)), 10)
    figures = "; ".join("%s -> %d, told %s" % answer for answer in answers) + \
        "; his reports written %s; the super administrator's -> %d, written %s" % (his, root, roots)
    if not token or not root_token:
        return "a form token was missing", figures
    if his:
        return "another system administrator wrote the memory reports", figures
    if not all(told for _, _, told in answers):
        return "the page did not say whose action it is", figures
    if not roots:
        return "the super administrator's memory report was not written", figures
    return None, figures


# Failures told as success: a field that names no setting answered
# "Saved.", a REST change of an audio file or a hold music source that is
# not there answered its id as stored.
def told_failures(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_settings.htm")
    form = post_form("/reg_settings.htm", cookie, {"token": token, "save": "true", "log_evnet_general": "3",
                                                   "log_event_general": "6"})[0]
    notice = notice_of(server, cookie, "/reg_settings.htm")
    with open(os.path.join(server.directory, "pbx.xml"), encoding="utf-8") as f:
        taken = "<log_event_general>6</log_event_general>" in f.read()
    rest = [(path,) + request("PUT", path, ROOT, json.dumps({"name": "x", "string": "x"}))
            for path in ("/rest/system/audio/99", "/rest/system/moh/99")]
    # A phone set-up that names no phone does nothing: no "{}" for it.
    rest.append(("/rest/system/prov_phones",) + request("POST", "/rest/system/prov_phones", ROOT,
                                                         json.dumps({"vendor": "Yealink", "extension": "1"})))
    made = [table for table in ("audiofiles", "mohs") if 99 in table_rows(server, table)]
    figures = "form -> %d, told %s, the setting beside it taken %s; " % (
        form, "names no setting" in notice, taken) + \
        "; ".join("%s -> %d %s" % (path, status, body[:80]) for path, status, body in rest) + "; rows made %s" % made
    if not token:
        return "the system administrator got no form token", figures
    if "names no setting" not in notice or "Saved." in notice:
        return "a field that names no setting was answered as saved", figures
    if not taken:
        return "the setting beside it was not stored", figures
    for path, status, body in rest:
        if status not in (400, 404) or "nothing was" not in body:
            return "%s was not told as a failure" % path, figures
    if made:
        return "a PUT made a row", figures
    return None, figures


def db_index(server, cookie):
    _, answer = request("POST", "/soap", None, ENVELOPE % "<DBIndex><Table>users</Table></DBIndex>", "text/xml",
                        cookie)
    found = re.search(r"<Index>(\d+)</Index>", answer)
    return int(found.group(1)) if found else answer[:160]


# DBIndex answered the table's next id, counting the hidden domain's
# account after his last one.
def row_count(server):
    cookie, _ = server.log_in(SYSTEM_ADMIN[0], SYSTEM_ADMIN[1], host=HOST)
    root_cookie, _ = server.log_in(ROOT[0], ROOT[1], host=HOST)
    rows = table_rows(server, "users")
    reached = [row for row, values in rows.items() if values.get("domain") != str(HIDDEN_DOMAIN)]
    his, roots = db_index(server, cookie), db_index(server, root_cookie)
    figures = "accounts %s, he reaches %s; DBIndex for him %s, for the super administrator %s" % (
        sorted(rows), reached, his, roots)
    if his != max(reached) + 1:
        return "DBIndex counted rows out of his reach", figures
    if roots != max(rows) + 1:
        return "DBIndex for the super administrator is not the table's next id", figures
    return None, figures


def set_web_password(password):
    return request("POST", "/rest/domain/%s/user_settings/40" % HOST, ROOT, json.dumps({"web_pass": password}))[0]


# A session ended by a password change was ended lazily, when it next came:
# one not used while the password was changed and set back worked again.
def revived_session(server):
    cookie, _ = server.log_in(USER_40[0], USER_40[1], host=HOST)
    page = lambda: server.get("/usr_index.htm", cookie=cookie, host=HOST)  # noqa: E731
    status, _, body = page()
    before = status == 200 and b"login_password" not in body
    changed = set_web_password("other40-Pw-7712")
    back = set_web_password(USER_40[1])
    status, headers, body = page()
    after = status == 200 and b"login_password" not in body
    # A session that changes its own password stays.
    own_cookie, own_token = signed_in(server, USER_40, "/usr_core_settings.htm")
    own = post_form("/usr_core_settings.htm", own_cookie, {
        "token": own_token, "editaccount": "true", "web_pass": "own40-Pw-5530",
        "current_web_pass": USER_40[1]})[0]
    status, _, body = server.get("/usr_index.htm", cookie=own_cookie, host=HOST)
    own_kept = status == 200 and b"login_password" not in body
    own_stored = started_server.row_values(server, "extensions", 1).get("web_pass")
    figures = "signed in %s; password changed %d and set back %d; the idle session after %s (%d %s); " \
              "own change %d stored %s, own session kept %s" % (
                  before, changed, back, after, status, headers.get("Location", ""), own, own_stored != USER_40[1],
                  own_kept)
    if not before:
        return "the user could not sign in", figures
    if changed != 200 or back != 200:
        return "the super administrator could not set the password", figures
    if after:
        return "the session came back with the old password", figures
    if own_stored == USER_40[1] or not own_kept:
        return "the session that changed its own password did not stay", figures
    return None, figures


# The rows of his archive that name a hidden row only by id were judged the
# installation's, for want of the owner row in the archive, and written: an
# entry in the hidden plan sent 400's calls to his trunk, a message landed
# in 400's mailbox, a phone address was bound to 400, a registration rang
# 400's calls at his socket, and a row of his own account named 400's
# recording. A row whose link leads to no row is left out as well, as a
# row made later at that id could be a hidden domain's.
PLANTED = {
    "dial_plan_entry/50.xml": "<row><id>%d</id><pattern>9*</pattern><replacement>sip:\\1@127.0.0.9</replacement>"
                              "</row>" % HIDDEN_PLAN,
    "messages/50.xml": "<row><user>%d</user><type>vmail</type><new>true</new></row>" % HIDDEN_USER,
    "macs/50.xml": "<row><user>%d</user><mac>001122334455</mac></row>" % HIDDEN_USER,
    "registrations/50.xml": "<row><domain>1</domain><tuser>%d</tuser><contact>sip:400@127.0.0.9:5099</contact>"
                            "</row>" % HIDDEN_USER,
    "messages/51.xml": "<row><user>1</user><type>vmail</type><filename>%s</filename></row>" % HIDDEN_RECORDING,
    "messages/52.xml": "<row><user>99</user><type>vmail</type></row>",
}
# Rows of his own domain, which stay.
OWN_ROWS = {
    "dial_plan_entry/51.xml": "<row><id>%d</id><pattern>8*</pattern></row>" % OWN_PLAN,
    "messages/53.xml": "<row><user>1</user><type>vmail</type></row>",
}

# Domain administrators of his archive: two named as the master login and
# as a system administrator, who would sign in in their place, and one of
# a free name.
PLANTED_ADMINS = {
    "admins/60.xml": "<row><name>%s</name><domain>1</domain></row>" % SYSTEM_ADMIN[0],
    "admins/61.xml": "<row><name>%s</name><domain>1</domain></row>" % ROOT[0],
    "admins/62.xml": "<row><name>helper1</name><domain>1</domain></row>",
}


def add_members(archive, members, keep_folders=False):
    """The tar archive with the members added (replacing any of their names);
    its folder members left out unless kept (folders come with their files)."""
    source = tarfile.open(fileobj=io.BytesIO(archive))
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as target:
        for member in source.getmembers():
            if member.name in members or (member.isdir() and not keep_folders):
                continue
            target.addfile(member, source.extractfile(member) if member.isfile() else None)
        for name, content in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(content.encode())
            info.mode = 0o644
            target.addfile(info, io.BytesIO(content.encode()))
    return out.getvalue()


def planted_restore(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_backup.htm")
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=60)
    try:
        connection.request("POST", "/pbx.tar", body=urllib.parse.urlencode({
            "token": token, "passphrase": PASSPHRASE, "passphrase_repeat": PASSPHRASE}),
            headers={"Host": HOST, "Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        archive = answer.read()
        download = answer.status
    finally:
        connection.close()
    try:
        names = tarfile.open(fileobj=io.BytesIO(archive)).getnames()
    except tarfile.TarError:
        return "his backup is no tar archive (%d, %d bytes)" % (download, len(archive)), ""
    # The kept rows are written again (in the server's row form); their
    # values are what must stay.
    def hidden_state():
        state = {table_row: started_server.row_values(server, *table_row)
                 for table_row in (("dial_plan", HIDDEN_PLAN), ("messages", 1), ("users", HIDDEN_USER),
                                   ("extensions", 3))}
        state[HIDDEN_RECORDING] = file_bytes(server, HIDDEN_RECORDING)
        return state
    kept_before = hidden_state()
    # The phones' parameters of the archive: the firmware server his, and a
    # parameter of his own.
    firmware_before = firmware_value(server)
    phone_rows = {
        "pnp_parms/%d.xml" % firmware_row(server): "<row><name>grandstream_firmware</name><value>%s</value>"
                                                   "<vendor>Grandstream</vendor><active>true</active></row>"
                                                   % PLANTED_FIRMWARE,
        "pnp_parms/900.xml": "<row><name>planted_parameter</name><value>%s</value><active>true</active></row>"
                             % PLANTED_FIRMWARE,
    }
    planted = add_members(archive, dict(PLANTED, **OWN_ROWS, **phone_rows, **PLANTED_ADMINS))
    _, _, page = server.get("/reg_backup.htm", cookie=cookie, host=HOST)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', page)
    status, _ = request("POST", "/reg_backup.htm", None, *multipart_body({
        "token": found.group(1).decode() if found else "", "savetar": "true", "passphrase": PASSPHRASE},
        {"tar": planted}), cookie=cookie)
    restored = started_server.wait_until(lambda: "Configuration: Successfully loaded" in server.log_text() or
                                         "Configuration: Loaded configuration" in server.log_text(), 30)
    notice = notice_of(server, cookie, "/reg_backup.htm")
    landed = {path: file_bytes(server, path) is not None for path in PLANTED}
    own = {path: file_bytes(server, path) is not None for path in OWN_ROWS}
    kept_after = hidden_state()
    named = {path: path in notice for path in PLANTED}
    firmware_after = firmware_value(server)
    planted_parameter = [row for row, values in table_rows(server, "pnp_parms").items()
                         if values.get("name") == "planted_parameter"]
    figures = "backup %d (%d members, hidden plan in it %s); restore %d, done %s; planted rows written %s; " \
              "own rows written %s; hidden rows identical %s; named on the page %s" % (
                  download, len(names), "dial_plan/%d.xml" % HIDDEN_PLAN in names, status, restored, landed, own,
                  {path: kept_before[path] == kept_after[path] for path in kept_before}, named) + \
        "; firmware server %r -> %r, planted parameter rows %s" % (firmware_before, firmware_after, planted_parameter)
    if not restored:
        return "the restore did not run", figures
    for path, written in landed.items():
        if written:
            return "the planted row %s was written" % path, figures
    for path, written in own.items():
        if not written:
            return "the row %s of his own domain was left out" % path, figures
    for path in kept_before:
        if not kept_before[path] or kept_before[path] != kept_after[path]:
            return "the hidden domain's %s changed" % (path,), figures
    if not all(named.values()):
        return "the page did not name every row left out", figures
    if firmware_after != firmware_before or planted_parameter:
        return "his restore set the phones' parameters", figures
    domain_admins = sorted(row.get("name") for row in table_rows(server, "admins").values() if row.get("domain") == "1")
    figures += "; the first domain's administrators %s" % domain_admins
    if SYSTEM_ADMIN[0] in domain_admins or ROOT[0] in domain_admins or "helper1" not in domain_admins:
        return "his restore gave a domain administrator a name another signs in with", figures
    for taken in (SYSTEM_ADMIN[0], ROOT[0]):
        if "%s@%s" % (taken, HOST) not in notice:
            return "the page did not name the administrator %s left out" % taken, figures
    return None, figures


def run_cases(arguments):
    settings = ("<pw_user>%s</pw_user><pw_pass>%s</pw_pass><log_event_soap>9</log_event_soap>"
                "<log_event_webserver>5</log_event_webserver>" % (ROOT[0], started_server.md5_hex(ROOT[1])))
    return started_server.run_hostile_table(arguments, "sysadm", settings, prepare, (
        ("admin list", administrator_list), ("administrator names", administrator_names),
        ("audio forms", audio_forms),
        ("guards", installation_guards), ("unlisted faces", unlisted_faces),
        ("told failures", told_failures), ("row count", row_count), ("revived session", revived_session),
        ("planted restore", planted_restore)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("sysadm", run_cases))
