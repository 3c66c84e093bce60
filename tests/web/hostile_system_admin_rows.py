#!/usr/bin/python3
"""The rows and files of a domain the super administrator hid
(fourth.example.test), reached by another system administrator ("sysadm")
and a domain administrator of the first domain ("dadm1") through the faces
that take a row by its id or a file by its name, as a table of hostile
cases against the started server in a namespace of the test's own; each
case has its control, the super administrator reading and changing the
same rows and files:

- every face listed for the other system administrators as keeping to the
  rows in his reach by id (the wave files, hold music and audio rows over
  REST, the hold music, audio and rate forms), driven with the hidden
  domain's row: a missing row's answer, rows and files byte-identical;
- the lists of audio files: the hidden prompt is not his;
- a hold-music source that names a file it did not make: another domain's
  file is refused in words on every face, the installation's shared one is
  played and left when the source goes, a name of a file to come is not
  taken, an upload gets a name of the server's;
- his restore of an archive with an alias row of the first domain spelled
  as the hidden name: the alias left out and named, the domain kept; no
  misleading tar line in the log;
- the longest call and ring, which end every domain's calls: the super
  administrator's;
- a DID that cannot be added and a domain administrator nobody could sign
  in as: told as failures.
"""
import io
import json
import os
import re
import sys
import tarfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_system_admin as base  # noqa: E402
import started_server  # noqa: E402

ROOT, SYSTEM_ADMIN, HOST, HIDDEN = base.ROOT, base.SYSTEM_ADMIN, base.HOST, base.HIDDEN
DOMAIN_ADMIN = ("dadm1", "dom1-Pw-4471")
HIDDEN_MUSIC = started_server.tone_wav(650)
SHARED_MUSIC = started_server.tone_wav(440)
HIDDEN_TRUNK = 1
request, signed_in, post_form, post_multipart = base.request, base.signed_in, base.post_form, base.post_multipart
file_bytes, table_rows, notice_of = base.file_bytes, base.table_rows, base.notice_of


def prepare(server):
    base.prepare(server)
    directory = server.directory
    started_server.append_table_rows(directory, "admins", [
        "<row><name>%s</name><password>%s</password><domain>1</domain></row>" % DOMAIN_ADMIN])
    os.makedirs(os.path.join(directory, "audio_moh"), exist_ok=True)
    with open(os.path.join(directory, "audio_moh", "theirs.wav"), "wb") as f:
        f.write(HIDDEN_MUSIC)
    with open(os.path.join(directory, "audio_moh", "shared.wav"), "wb") as f:
        f.write(SHARED_MUSIC)
    # The installation's shared source, the super administrator's.
    started_server.append_table_rows(directory, "mohs", [
        "<row><name>shared-music</name><type>file</type><file>shared.wav</file></row>"])
    started_server.write_table_rows(directory, "trunks", [
        "<row><name>HiddenTrunk</name><type>gateway</type><domain>%d</domain></row>" % base.HIDDEN_DOMAIN])
    started_server.write_table_rows(directory, "rates", [
        "<row><trunk>%d</trunk><name>HidRate</name><prefix>1</prefix><price>0.07</price></row>" % HIDDEN_TRUNK])


def hidden_state(server):
    return {path: file_bytes(server, path) for path in (
        "mohs/1.xml", "audiofiles/1.xml", "audio_upload/1.wav", "audio_moh/theirs.wav", "trunks/1.xml")} | {
        "rates": sorted(values.get("name", "") for values in table_rows(server, "rates").values())}


# The wave resource asked only that the row be there: the hidden domain's
# hold music and prompt were read, replaced and removed. Every face listed
# as taking a row by id is driven here with the hidden domain's row.
def listed_row_faces(server):
    before = hidden_state(server)
    answers = []
    for method, path, body in (
            ("GET", "/rest/system/wave/moh/1", None), ("GET", "/rest/system/wave/audio/1", None),
            ("PUT", "/rest/system/wave/audio/1", "RIFF-his"), ("PUT", "/rest/system/wave/moh/1", "RIFF-his"),
            ("PUT", "/rest/system/wave/moh/1", ""), ("POST", "/rest/system/wave/audio/1", ""),
            ("PUT", "/rest/system/moh/1", json.dumps({"name": "his", "file": "shared.wav"})),
            ("DELETE", "/rest/system/moh/1", None),
            ("PUT", "/rest/system/audio/1", json.dumps({"string": "his"})), ("DELETE", "/rest/system/audio/1", None)):
        kind = "audio/wav" if "wave" in path else "application/json"
        answer = request(method, path, SYSTEM_ADMIN, body, kind)
        # What the same request answers for a row that is not there.
        missing = request(method, path[:-1] + "99", SYSTEM_ADMIN, body, kind)
        answers.append(("%s %s" % (method, path), answer, missing))
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_audio.htm")
    planted = started_server.tone_wav(900)
    form_answers = []
    for face, fields, files in (
            ("savemoh", {"savemoh": "true", "moh": "1", "domain": "", "name": "his", "type": "file"},
             {"upload": planted}),
            ("saveaudio", {"saveaudio": "true", "audio": "1", "domain": "", "desc": "his"}, {"upload": planted}),
            ("deletemoh", {"deletemoh": "true", "moh": "1"}, None),
            ("deleteaudio", {"deleteaudio": "true", "audio": "1"}, None)):
        fields = dict(fields, token=token)
        status = post_multipart("/reg_audio.htm", cookie, fields, files)[0] if files else \
            post_form("/reg_audio.htm", cookie, fields)[0]
        form_answers.append((face, status))
    shown = server.get("/reg_audio.htm?editmoh=1", cookie=cookie, host=HOST)[2]
    settings_cookie, settings_token = signed_in(server, SYSTEM_ADMIN, "/reg_settings.htm")
    rates = post_form("/reg_settings.htm", settings_cookie, {
        "token": settings_token, "setrates": "true", "trunk": str(HIDDEN_TRUNK), "rates": "SysRate,1,9.99"})[0]
    rates_told = "names no trunk" in notice_of(server, settings_cookie, "/reg_settings.htm")
    after = hidden_state(server)
    his_rows = [row for row, values in table_rows(server, "mohs").items() if values.get("name") == "his"]
    figures = "; ".join("%s -> %d (a missing row %d)" % (face, answer[0], missing[0])
                        for face, answer, missing in answers) + \
        "; " + "; ".join("%s -> %d" % answer for answer in form_answers) + \
        "; edit form shows the hidden source %s; setrates -> %d told %s; unchanged %s" % (
            b"their-music" in shown, rates, rates_told, {name: before[name] == after[name] for name in before})
    for face, answer, missing in answers:
        if answer != missing:
            return "%s did not answer as for a missing row" % face, figures
    for name in before:
        if before[name] != after[name] or before[name] is None:
            return "the hidden domain's %s changed" % name, figures
    if b"their-music" in shown:
        return "the edit form showed the hidden source", figures
    if not rates_told:
        return "the rate form did not say that it stored nothing", figures
    if any(table_rows(server, "mohs")[row].get("domain") == str(base.HIDDEN_DOMAIN) for row in his_rows):
        return "a source of his was placed in the hidden domain", figures

    # The control: the super administrator reads and changes the same rows.
    status = request("GET", "/rest/system/wave/moh/1", ROOT)[0]
    root_read = request("GET", "/rest/system/wave/audio/1", ROOT)[0]
    root_write = request("PUT", "/rest/system/wave/audio/1", ROOT, "RIFF-root", "audio/wav")[0]
    prompt = file_bytes(server, "audio_upload/1.wav")
    root_cookie, root_token = signed_in(server, ROOT, "/reg_settings.htm")
    root_rates = post_form("/reg_settings.htm", root_cookie, {
        "token": root_token, "setrates": "true", "trunk": str(HIDDEN_TRUNK), "rates": "RootRate,1,0.05"})[0]
    rate_names = sorted(values.get("name", "") for values in table_rows(server, "rates").values())
    figures += "; super administrator: moh -> %d, audio -> %d, write -> %d (%r), rates -> %d %s" % (
        status, root_read, root_write, (prompt or b"")[:9], root_rates, rate_names)
    if status != 200 or root_read != 200 or root_write != 200 or prompt != b"RIFF-root":
        return "the super administrator could not read or write the hidden files", figures
    if rate_names != ["RootRate"]:
        return "the super administrator's rates were not stored", figures
    return None, figures


def listed_prompts(server, who):
    status, body = request("GET", "/rest/system/audiofiles", who)
    try:
        return status, [item.get("description") for item in json.loads(body)]
    except ValueError:
        return status, body[:80]


# The audio file list named the hidden prompt, its words and its domain.
def audio_list(server):
    his, roots = listed_prompts(server, SYSTEM_ADMIN), listed_prompts(server, ROOT)
    figures = "his list %s; the super administrator's %s" % (his, roots)
    if his[0] != 200 or any("their prompt" == description for description in his[1]):
        return "the hidden prompt is listed for him", figures
    if "their prompt" not in roots[1]:
        return "the super administrator's list lacks the hidden prompt", figures
    return None, figures


def music_rows(server):
    return table_rows(server, "mohs")


def domain_moh(method, who, body):
    return request(method, "/rest/domain/%s/moh" % HOST, who, json.dumps(body))


# A source named any file that was not yet there, and the installation's
# files as the domain's: a tenant claimed the next upload's name and
# removed it with his own source, and played (and removed) the hidden
# domain's hold music.
def file_claims(server):
    answers = []
    for face, attempt in (
            ("domain face, hidden file", lambda: domain_moh("POST", DOMAIN_ADMIN, {
                "name": "claim", "type": "file", "file": "theirs.wav"})),
            ("domain face, file to come", lambda: domain_moh("POST", DOMAIN_ADMIN, {
                "name": "claim", "type": "file", "file": "moh9.wav"})),
            ("system face, hidden file", lambda: request("POST", "/rest/system/moh", SYSTEM_ADMIN, json.dumps({
                "name": "claim", "type": "file", "file": "theirs.wav", "domain": "1"}))),
            ("system face, path", lambda: request("POST", "/rest/system/moh", SYSTEM_ADMIN, json.dumps({
                "name": "claim", "type": "file", "file": "../pbx.xml"})))):
        status, body = attempt()
        answers.append((face, status, body[:120]))
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_audio.htm")
    form = post_multipart("/reg_audio.htm", cookie, {
        "token": token, "savemoh": "true", "moh": "", "domain": "1", "name": "claim", "type": "file",
        "file": "theirs.wav"}, {"upload": b""})[0]
    form_told = "names a file that is neither this source" in notice_of(server, cookie, "/reg_audio.htm")
    # SOAP writes the row's columns by name.
    soap_cookie, _ = server.log_in(SYSTEM_ADMIN[0], SYSTEM_ADMIN[1], host=HOST)
    soap_status, soap_answer = request("POST", "/soap", None, base.ENVELOPE % (
        "<DBSet><Table>mohs</Table><Index>0</Index><Column><Name>name</Name><Value>claim</Value></Column>"
        "<Column><Name>file</Name><Value>theirs.wav</Value></Column><Column><Name>domain</Name><Value>1</Value>"
        "</Column></DBSet>"), "text/xml", soap_cookie)
    answers.append(("SOAP DBSet", 400 if "neither this source" in soap_answer else soap_status,
                    "nothing was stored" if "nothing was stored" in soap_answer else soap_answer[:120]))
    made = [row for row, values in music_rows(server).items() if values.get("name") == "claim"]
    figures = "; ".join("%s -> %d %s" % answer for answer in answers) + "; form -> %d told %s; rows made %s" % (
        form, form_told, made)
    for face, status, body in answers:
        if status < 400 or status >= 500 or "nothing was stored" not in body:
            return "%s was not refused in words" % face, figures
    if made or not form_told:
        return "a source was given a file it did not make", figures

    # The installation's shared file is played by a domain's source and
    # stays when the source goes; a removal of the domain's own upload
    # removes that one.
    status, body = domain_moh("POST", DOMAIN_ADMIN, {"name": "plays-shared", "type": "file", "file": "shared.wav"})
    shared_row = int(body) if status == 200 and body.strip().isdigit() else 0
    removed = request("DELETE", "/rest/domain/%s/moh/%d" % (HOST, shared_row), DOMAIN_ADMIN)[0]
    shared_kept = file_bytes(server, "audio_moh/shared.wav") == SHARED_MUSIC
    # Uploads are named by the server, each with a part of its own.
    root_cookie, root_token = signed_in(server, ROOT, "/reg_audio.htm")
    for name in ("upload-one", "upload-two"):
        post_multipart("/reg_audio.htm", root_cookie, {
            "token": root_token, "savemoh": "true", "moh": "", "domain": str(base.HIDDEN_DOMAIN), "name": name,
            "type": "file"}, {"upload": started_server.tone_wav(300)})
    uploaded = sorted(values.get("file", "") for values in music_rows(server).values()
                      if values.get("name", "").startswith("upload-"))
    # The super administrator names any file of the folder.
    root_names = request("POST", "/rest/system/moh", ROOT, json.dumps({
        "name": "root-names", "type": "file", "file": "theirs.wav", "domain": "1"}))[0]
    figures += "; shared source -> %d (row %d), removed -> %d, shared file kept %s; uploads %s; " \
               "super administrator names a file -> %d" % (status, shared_row, removed, shared_kept, uploaded,
                                                           root_names)
    if not shared_row:
        return "the domain's source could not play the installation's shared file", figures
    if not shared_kept:
        return "removing the domain's source removed the shared file", figures
    if len(uploaded) != 2 or len(set(uploaded)) != 2 or \
            not all(re.fullmatch(r"moh-[0-9a-z]{13}\.wav", name) for name in uploaded):
        return "uploads were not named by the server with a random part", figures
    if root_names != 200:
        return "the super administrator could not name a file of the folder", figures
    return None, figures


def download_backup(server, cookie, token):
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=60)
    try:
        connection.request("POST", "/pbx.tar", body=urllib.parse.urlencode({
            "token": token, "passphrase": base.PASSPHRASE, "passphrase_repeat": base.PASSPHRASE}),
            headers={"Host": HOST, "Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


# One alias row of the first domain spelled as the hidden domain's name
# marked the first domain hidden: the restore dropped it, its accounts and
# administrator, and logged success; every restore logged a tar line at
# level 0 for the first folder member.
def planted_alias(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_backup.htm")
    download, archive = download_backup(server, cookie, token)
    try:
        folders = [member.name for member in tarfile.open(fileobj=io.BytesIO(archive)).getmembers()
                   if member.isdir()]
    except tarfile.TarError:
        return "his backup is no tar archive (%d, %d bytes)" % (download, len(archive)), ""
    planted = base.add_members(archive, {
        "domain_alias/90.xml": "<row><domain>1</domain><name>%s</name></row>" % HIDDEN.upper()}, keep_folders=True)
    log_before = len(server.log_text())
    _, _, page = server.get("/reg_backup.htm", cookie=cookie, host=HOST)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', page)
    status = request("POST", "/reg_backup.htm", None, *base.multipart_body({
        "token": found.group(1).decode() if found else "", "savetar": "true", "passphrase": base.PASSPHRASE},
        {"tar": planted}), cookie=cookie)[0]
    restored = started_server.wait_until(
        lambda: "Configuration: Successfully loaded" in server.log_text()[log_before:], 30)
    log = server.log_text()[log_before:]
    notice = notice_of(server, cookie, "/reg_backup.htm")
    domain_kept = started_server.row_values(server, "domains", 1).get("name")
    accounts = sorted(values.get("domain") for values in table_rows(server, "users").values())
    alias_written = file_bytes(server, "domain_alias/90.xml") is not None
    figures = "backup %d with folders %s; restore %d, done %s; domain 1 %r, accounts by domain %s; " \
              "alias written %s, named on the page %s, in the log %s; tar line %s" % (
                  download, folders[:3], status, restored, domain_kept, accounts, alias_written,
                  "domain_alias/90.xml" in notice, "domain_alias/90.xml" in log, "Cannot read tar file" in log)
    if not restored:
        return "the restore did not run", figures
    if domain_kept != HOST or "1" not in accounts:
        return "the planted alias took the first domain with it", figures
    if alias_written:
        return "the alias spelled as the hidden name was written", figures
    if "domain_alias/90.xml" not in notice or "domain_alias/90.xml" not in log:
        return "the alias left out was not named on the page and in the log", figures
    if not folders or "Cannot read tar file" in log:
        return "the restore logged the misleading tar line (or the archive had no folder)", figures
    return None, figures


def stored_setting(server, name):
    with open(os.path.join(server.directory, "pbx.xml"), encoding="utf-8") as f:
        found = re.search(r"<%s>([^<]*)</%s>" % (name, name), f.read())
    return found.group(1) if found else None


# The longest call and ring end the calls of every domain, the hidden ones'
# too: his to set, they were a way to end calls he may not see.
def call_limits(server):
    cookie, token = signed_in(server, SYSTEM_ADMIN, "/reg_settings.htm")
    post_form("/reg_settings.htm", cookie, {"token": token, "save": "true", "max_call_duration": "5",
                                            "max_ring_duration": "3", "log_event_general": "6"})
    his = (stored_setting(server, "max_call_duration"), stored_setting(server, "max_ring_duration"),
           stored_setting(server, "log_event_general"))
    rest = request("POST", "/rest/system/config", SYSTEM_ADMIN, json.dumps({"max_call_duration": "5"}))[0]
    after_rest = stored_setting(server, "max_call_duration")
    root_cookie, root_token = signed_in(server, ROOT, "/reg_settings.htm")
    post_form("/reg_settings.htm", root_cookie, {"token": root_token, "save": "true", "max_call_duration": "3600",
                                                 "max_ring_duration": "45"})
    roots = (stored_setting(server, "max_call_duration"), stored_setting(server, "max_ring_duration"))
    figures = "his form -> %s; REST -> %d, %s; the super administrator's -> %s" % (his, rest, after_rest, roots)
    if his[0] == "5" or his[1] == "3" or after_rest == "5":
        return "another system administrator set the longest call or ring", figures
    if his[2] != "6":
        return "the setting beside them was not taken", figures
    if roots != ("3600", "45"):
        return "the super administrator could not set them", figures
    return None, figures


# A DID that could not be added answered "{}", and a new domain
# administrator without a usable password "ok".
def told_failures(server):
    did = request("POST", "/rest/system/did", ROOT, json.dumps({"cmd": "add", "did": "", "dom": "1", "user": "1"}))
    config = request("POST", "/rest/domain/%s/config" % HOST, ROOT,
                     json.dumps({"admins": [{"name": "nopass1"}]}))
    config_named = request("POST", "/rest/domain/%s/config" % HOST, ROOT,
                           json.dumps({"admins": [{"name": "", "password": "Long-Pw-8812x"}]}))
    names = sorted(values.get("name", "") for values in table_rows(server, "admins").values())
    figures = "DID -> %d %s; administrator without password -> %d %s; without name -> %d %s; administrators %s" % (
        did + config + config_named + (names,))
    for status, body in (did, config, config_named):
        if status < 400 or status >= 500 or "nothing was stored" not in body:
            return "a change that stored nothing was not told in words", figures
    if "nopass1" in names:
        return "an administrator nobody could sign in as was made", figures
    return None, figures


def run_cases(arguments):
    settings = ("<pw_user>%s</pw_user><pw_pass>%s</pw_pass><log_event_config>9</log_event_config>"
                "<log_event_webserver>5</log_event_webserver>" % (ROOT[0], started_server.md5_hex(ROOT[1])))
    return started_server.run_hostile_table(arguments, "sysrows", settings, prepare, (
        ("listed row faces", listed_row_faces), ("audio list", audio_list), ("file claims", file_claims),
        ("call limits", call_limits), ("told failures", told_failures), ("planted alias", planted_alias)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("sysrows", run_cases))
