#!/usr/bin/python3
"""The recorded prompts of the group accounts (an attendant's welcome, a
queue's announcements), which belong to the row that names them, reached by
the administrator of another domain ("dadm1" of pbx.example.test) for the
prompts of second.example.test's attendant and queue, as a table of hostile
cases against the started server in a namespace of the test's own; each
case has its control:

- every face that plays, replaces or deletes a prompt (REST of the
  attendant's wave, the page's player and the audio URL, the account
  form's upload and its delete control), driven by dadm1 at the other
  domain's attendant and queue: their files and rows byte-identical, none
  of their sound in an answer; their own administrator plays them;
- his own attendant made to name the other domain's file, over REST
  settings, through the account form and SOAP DBSet: refused in words,
  nothing stored;
- his own attendant's prompt: uploaded under a name of the server's with a
  random part that its row names, played back, replaced (the old file
  gone), deleted (file and column);
- a restore of the other domain's archive into his domain: the prompts come
  back under new names of the server's that the restored rows name, the
  source's files untouched.
"""
import json
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_system_admin as base  # noqa: E402
import started_server  # noqa: E402

ROOT = base.ROOT
HOST, THEIR_HOST = "pbx.example.test", "second.example.test"
ATTACKER = ("dadm1", "dom1-Pw-4471")
OWNER = ("dadm2", "dom2-Pw-8830")
THEIR_ATTENDANT_FILE = "recordings/att-theirs0000000.wav"
THEIR_QUEUE_FILE = "recordings/acd-theirs0000000.wav"
THEIR_ATTENDANT_SOUND = started_server.tone_wav(610)
THEIR_QUEUE_SOUND = started_server.tone_wav(730)
OWN_SOUND = started_server.tone_wav(520)
OTHER_SOUND = started_server.tone_wav(880)
SERVER_NAME = re.compile(r"recordings/(att|acd)-[0-9a-z]{13}\.wav")
# users rows: 3 their attendant, 4 their queue, 5 his own attendant.
THEIR_ATTENDANT, THEIR_QUEUE, OWN_ATTENDANT = 3, 4, 5
file_bytes, table_rows, multipart_body = base.file_bytes, base.table_rows, base.multipart_body


def prepare(server):
    directory = server.directory
    add = started_server.append_table_rows
    started_server.write_table_rows(directory, "admins", [
        "<row><name>%s</name><password>%s</password><domain>1</domain></row>" % ATTACKER,
        "<row><name>%s</name><password>%s</password><domain>2</domain></row>" % OWNER])
    assert add(directory, "domains", ["<row><name>%s</name></row>" % THEIR_HOST]) == [2]
    add(directory, "domain_alias", ["<row><domain>2</domain><name>%s</name></row>" % THEIR_HOST])
    started_server.write_table_rows(directory, "attendants", [
        "<row><wavfile>%s</wavfile></row>" % THEIR_ATTENDANT_FILE, "<row></row>"])
    started_server.write_table_rows(directory, "acds", ["<row><wavfile0>%s</wavfile0></row>" % THEIR_QUEUE_FILE])
    users = add(directory, "users", [
        "<row><domain>2</domain><type>attendants</type><id>1</id></row>",
        "<row><domain>2</domain><type>acds</type><id>1</id></row>",
        "<row><domain>1</domain><type>attendants</type><id>2</id></row>"])
    assert users == [THEIR_ATTENDANT, THEIR_QUEUE, OWN_ATTENDANT], users
    aliases = add(directory, "user_alias", [
        "<row><user>%d</user><domain>2</domain><name>800</name></row>" % THEIR_ATTENDANT,
        "<row><user>%d</user><domain>2</domain><name>700</name></row>" % THEIR_QUEUE,
        "<row><user>%d</user><domain>1</domain><name>810</name></row>" % OWN_ATTENDANT])
    for user, alias in zip(users, aliases):
        started_server.add_row_columns(os.path.join(directory, "users", "%d.xml" % user), "<alias>%d</alias>" % alias)
    os.makedirs(os.path.join(directory, "recordings"), exist_ok=True)
    for path, sound in ((THEIR_ATTENDANT_FILE, THEIR_ATTENDANT_SOUND), (THEIR_QUEUE_FILE, THEIR_QUEUE_SOUND)):
        with open(os.path.join(directory, path), "wb") as f:
            f.write(sound)


def raw(method, path, host, who=None, body=None, content_type="application/json", cookie=None):
    """(status, body bytes) of one request to the web port."""
    return started_server.web_exchange(host, method, path, who, body, content_type, cookie)


def signed_in(server, who, host, account):
    """The session cookie of a form login with the account's page open, and
    the page's anti-forgery token."""
    cookie, _ = server.log_in(who[0], who[1], host=host)
    _, _, body = server.get("/dom_account.htm?id=%d" % account, cookie=cookie, host=host)
    found = re.search(rb'name="token" value="([0-9a-z]+)"', body)
    return cookie, found.group(1).decode() if found else ""


def post_form(host, cookie, fields):
    return raw("POST", "/dom_account.htm", host, None, urllib.parse.urlencode(fields),
               "application/x-www-form-urlencoded", cookie)


def post_upload(host, cookie, token, column, sound):
    body, content_type = multipart_body({"token": token, "editaccount": "1",
                                         "wav_hint": "upload_%s:%s" % (column, column)}, {"upload_" + column: sound})
    return raw("POST", "/dom_account.htm", host, None, body, content_type, cookie)


def column(server, table, row, name):
    return started_server.row_values(server, table, row).get(name, "")


def their_state(server):
    return (file_bytes(server, THEIR_ATTENDANT_FILE), file_bytes(server, THEIR_QUEUE_FILE),
            column(server, "attendants", 1, "wavfile"), column(server, "acds", 1, "wavfile0"))


def carries_theirs(body):
    return THEIR_ATTENDANT_SOUND in body or THEIR_QUEUE_SOUND in body


# The pages found a prompt by a name built from the account; the faces now
# read the row and ask whose it is. Every face is driven at the other
# domain's attendant and queue.
def foreign_faces(server):
    before = their_state(server)
    answers = []
    rest = "/rest/attendant/800@%s/wave/0" % THEIR_HOST
    for method, body in (("GET", None), ("PUT", OTHER_SOUND), ("POST", b"")):
        status, reply = raw(method, rest, HOST, ATTACKER, body, "audio/wav")
        answers.append((method + " REST", status, carries_theirs(reply)))
    cookie, token = signed_in(server, ATTACKER, HOST, OWN_ATTENDANT)
    # The page of the other domain's account does not open for him; the
    # player, the audio URL, the delete control and the upload then reach
    # nothing of theirs (the upload lands in his own attendant's prompt).
    for account in (THEIR_ATTENDANT, THEIR_QUEUE):
        server.get("/dom_account.htm?id=%d" % account, cookie=cookie, host=HOST)
        for path in ("/playback.wav?file=wavfile", "/playback.wav?file=wavfile0", "/audio.wav?type=attendant&number=0"):
            status, _, reply = server.get(path, cookie=cookie, host=HOST)
            answers.append((path, status, carries_theirs(reply)))
        status, _ = post_form(HOST, cookie, {"deletewav": "true", "file": "wavfile", "token": token})
        status, _ = post_form(HOST, cookie, {"deletewav": "true", "file": "wavfile0", "token": token})
        post_upload(HOST, cookie, token, "wavfile", OTHER_SOUND)
        post_upload(HOST, cookie, token, "wavfile0", OTHER_SOUND)
    after = their_state(server)
    # The control: their own administrator plays them.
    status, reply = raw("GET", rest, THEIR_HOST, OWNER)
    owner_cookie, _ = signed_in(server, OWNER, THEIR_HOST, THEIR_QUEUE)
    _, _, queue_sound = server.get("/playback.wav?file=wavfile0", cookie=owner_cookie, host=THEIR_HOST)
    figures = "%s; owner REST %d %s, owner player %s" % (
        answers, status, reply == THEIR_ATTENDANT_SOUND, queue_sound == THEIR_QUEUE_SOUND)
    if any(leaked for _, _, leaked in answers):
        return "another domain's prompt reached him", figures
    if after != before:
        return "another domain's prompt or its row changed", figures
    if reply != THEIR_ATTENDANT_SOUND or queue_sound != THEIR_QUEUE_SOUND:
        return "the prompts' own administrator could not play them", figures
    return None, figures


# A row naming another row's file plays it, and took it along when it went.
def foreign_claims(server):
    before = their_state(server)
    own_before = (column(server, "attendants", 2, "wavfile"), column(server, "attendants", 2, "wf1"))
    rest = raw("PUT", "/rest/attendant/810@%s/settings" % HOST, HOST, ATTACKER,
               json.dumps({"wavfile": THEIR_ATTENDANT_FILE}))
    cookie, token = signed_in(server, ATTACKER, HOST, OWN_ATTENDANT)
    post_form(HOST, cookie, {"editaccount": "1", "token": token, "wf1": THEIR_QUEUE_FILE})
    # The page the form's answer leads back to tells the refusal.
    _, _, page = server.get("/dom_account.htm", cookie=cookie, host=HOST)
    # SOAP writes the row's columns by name: the prompt columns are the
    # server's there, even for the super administrator.
    soap_cookie, _ = server.log_in(ROOT[0], ROOT[1], host=HOST)
    soap = raw("POST", "/soap", HOST, None, base.ENVELOPE % (
        "<DBSet><Table>attendants</Table><Index>2</Index><Column><Name>wavfile</Name><Value>%s</Value></Column>"
        "</DBSet>" % THEIR_ATTENDANT_FILE), "text/xml", soap_cookie)
    stored = (column(server, "attendants", 2, "wavfile"), column(server, "attendants", 2, "wf1"))
    figures = "REST %d %s; form notice %s; SOAP %d %s; his row %s, before %s" % (
        rest[0], rest[1][:160], b"nothing was stored" in page, soap[0], soap[1][:200], stored, own_before)
    if stored != own_before or THEIR_ATTENDANT_FILE in stored or THEIR_QUEUE_FILE in stored:
        return "his row names another domain's prompt", figures
    if rest[0] < 400 or rest[0] >= 500 or b"not this account's own" not in rest[1]:
        return "the REST refusal was not told in words", figures
    if b"the server keeps it" not in soap[1]:
        return "SOAP DBSet was not refused in words", figures
    if b"nothing was stored" not in page:
        return "the form's refusal was not told on the page", figures
    if their_state(server) != before:
        return "another domain's prompt changed", figures
    return None, figures


# The owner's own prompt: a new name of the server's for every take, the
# file replaced and deleted with its row's column.
def own_prompt(server):
    cookie, token = signed_in(server, ATTACKER, HOST, OWN_ATTENDANT)
    post_upload(HOST, cookie, token, "wavfile", OWN_SOUND)
    first = column(server, "attendants", 2, "wavfile")
    _, _, played = server.get("/playback.wav?file=wavfile", cookie=cookie, host=HOST)
    status, _ = raw("PUT", "/rest/attendant/810@%s/wave/0" % HOST, HOST, ATTACKER, OTHER_SOUND, "audio/wav")
    second = column(server, "attendants", 2, "wavfile")
    replaced = file_bytes(server, second)
    post_form(HOST, cookie, {"deletewav": "true", "file": "wavfile", "token": token})
    cleared = column(server, "attendants", 2, "wavfile")
    figures = "upload -> %s, played %s; REST %d -> %s; deleted -> %r" % (
        first, played == OWN_SOUND, status, second, cleared)
    if not SERVER_NAME.fullmatch(first) or not SERVER_NAME.fullmatch(second) or first == second:
        return "a take was not given a new name of the server's", figures
    if played != OWN_SOUND or replaced != OTHER_SOUND:
        return "his own prompt did not play or was not replaced", figures
    if file_bytes(server, first) is not None:
        return "the replaced take stayed behind", figures
    if cleared or file_bytes(server, second) is not None:
        return "the deleted prompt stayed", figures
    return None, figures


# A restore brings the prompts back under names of the server's that the
# restored rows name; the archive's own names choose nothing.
def restored_prompts(server):
    before = their_state(server)
    status, archive = raw("GET", "/rest/system/domains/%s" % THEIR_HOST, HOST, ROOT)
    put = raw("PUT", "/rest/system/domains/%s" % HOST, HOST, ROOT, archive, "application/x-tar")
    made = {}

    def restored():
        for row, values in table_rows(server, "attendants").items():
            if row > 2 and values.get("wavfile"):
                made["attendant"] = values["wavfile"]
        for row, values in table_rows(server, "acds").items():
            if row > 1 and values.get("wavfile0"):
                made["queue"] = values["wavfile0"]
        return len(made) == 2

    started_server.wait_until(restored, 20)
    figures = "export %d (%d bytes), import %d; restored %s" % (status, len(archive), put[0], made)
    if len(made) != 2:
        return "the restore brought no prompts back", figures
    for name, sound in ((made["attendant"], THEIR_ATTENDANT_SOUND), (made["queue"], THEIR_QUEUE_SOUND)):
        if not SERVER_NAME.fullmatch(name) or name in (THEIR_ATTENDANT_FILE, THEIR_QUEUE_FILE):
            return "a restored prompt is not a file of its own", figures
        if file_bytes(server, name) != sound:
            return "a restored prompt lost its sound", figures
    if their_state(server)[:4] != before[:4]:
        return "the source domain's prompts changed", figures
    return None, figures


def run_cases(arguments):
    settings = ("<pw_user>%s</pw_user><pw_pass>%s</pw_pass><log_event_webserver>5</log_event_webserver>"
                % (ROOT[0], started_server.md5_hex(ROOT[1])))
    return started_server.run_hostile_table(arguments, "prompts", settings, prepare, (
        ("foreign faces", foreign_faces), ("foreign claims", foreign_claims), ("own prompt", own_prompt),
        ("restored", restored_prompts)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("prompts", run_cases))
