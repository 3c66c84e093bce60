#!/usr/bin/python3
"""What the server's own pages give away to a domain administrator or to
another site, as a table of hostile cases against the started server in a
namespace of the test's own, each printed with its answer and the figure
measured:

- stored page copies: copies kept for the domain (its index page, the head
  every page includes, and a system page) are served to the domain's
  administrator as far as they are his pages, never to a system
  administrator working in the domain, and the system page's copy to
  nobody (logged); a domain administrator's post of a system page's copy is
  refused and changes nothing the system administrator sees;
- the installation's own page copies (no domain): another system
  administrator's copy of a system page, over either REST path or the
  templates form, is refused in words and never reaches the super
  administrator's page, whose own copy is stored and served;
- pictures kept with the recordings, fetched without a session: an SVG, and
  an SVG named ".png", are not handed out; a PNG is, typed by its bytes with
  "X-Content-Type-Options: nosniff";
- REST changes from another site or another port of this host: refused with
  a session cookie and with Basic credentials alike; a script's request that
  names no page goes through;
- the sign-in form posted from another port of this host signs nobody in;
  a landing link of "/<TAB>/evil.example" lands on the domain's own page;
- the accounts export of the bulk page: a first name that is a formula and
  a number beginning with "+" written behind an apostrophe;
- the phones page says, beside the plug-and-play control, what a made-up MAC
  gets while the window is open;
- the upload form of another system administrator: the settings file naming
  him super administrator, a row file of a new administrator and page files
  served ahead of the built-in ones are refused in words and never written;
  after a restart the super administrator signs in, the planted one does not,
  and his pages carry no stored script; his own upload is written;
- dictionary texts over REST: another system administrator's text is refused
  (403, in words); the super administrator's text holding markup is shown on
  the page as text;
- the REST deletion of a domain that does not exist answers 404 in words.
"""
import base64
import http.client
import json
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

ROOT = ("root", "root-Pw-5520")
DOMAIN_ADMIN = ("dadm", "dom-Pw-7314")
SYSTEM_ADMIN = ("sysadm", "sys-Pw-6628")
HOST = "pbx.example.test"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + b"\x00" * 17
SVG = b'<svg xmlns="http://www.w3.org/2000/svg"><script>alert(document.cookie)</script></svg>'
FORMULA = '=HYPERLINK("http://evil.example/","open")'
PLUS_NUMBER = "+16175550141"

# The domain's stored copies prepare() writes, as a domain administrator
# could have stored them before only system administrators could: a system
# page, the head every page includes and the domain's index page.
COPIES = {
    "reg_index.htm": "{ssi permission system}STOLEN-SYSTEM-PAGE",
    "page_head_start.htm": "<!doctype html><html><head><script>/*DOMAIN-HEAD-COPY*/</script>",
    "dom_index.htm": "{ssi permission domain}DOMAIN-INDEX-COPY",
}


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def prepare(server):
    directory = server.directory
    started_server.write_table_rows(directory, "admins", [
        "<row><name>%s</name><password>%s</password><domain>1</domain></row>" % DOMAIN_ADMIN,
        "<row><name>%s</name><password>%s</password></row>" % SYSTEM_ADMIN])
    started_server.write_table_rows(directory, "webpages", [
        "<row><name>%s</name><domain>1</domain><content>%s</content><timestamp>Jan, 2 2026 03:04:05 GMT"
        "</timestamp></row>" % (name, xml_text(content)) for name, content in COPIES.items()])
    with open(os.path.join(directory, "extensions", "2.xml"), "w", encoding="utf-8") as f:
        f.write("<row><password>secret41-Zr</password><first_name>%s</first_name><display_name>%s</display_name>"
                "</row>" % (xml_text(FORMULA), PLUS_NUMBER))
    recordings = os.path.join(directory, "recordings")
    os.makedirs(recordings, exist_ok=True)
    for name, data in (("real.png", PNG), ("drawing.svg", SVG), ("drawing.png", SVG)):
        with open(os.path.join(recordings, name), "wb") as f:
            f.write(data)


def request(method, path, headers=None, body=None):
    """(status, headers, body text) of one request to the web port."""
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
    fields = {"Host": HOST}
    fields.update(headers or {})
    try:
        connection.request(method, path, body=body, headers=fields)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def basic(who):
    return {"Authorization": "Basic " + base64.b64encode(("%s:%s" % who).encode()).decode()}


def sign_in_post(fields, headers=None):
    """The Location and the cookie of the sign-in form posted with a
    visitor's cookie, as a browser would."""
    _, visitor_headers, _ = request("GET", "/welcome.htm")
    visitor = visitor_headers.get("Set-Cookie", "").split(";")[0]
    extra = {"Cookie": visitor, "Content-Type": "application/x-www-form-urlencoded"}
    extra.update(headers or {})
    _, answer, _ = request("POST", "/login.htm", extra, urllib.parse.urlencode(fields))
    return answer.get("Location", ""), answer.get("Set-Cookie", "").split(";")[0]


def signed_in(who):
    _, cookie = sign_in_post({"login_account": who[0], "login_password": who[1]})
    return cookie


def page(path, cookie):
    status, _, body = request("GET", path, {"Cookie": cookie})
    return status, body


def post_page_copy(path, cookie, name, content):
    """The templates form of the page at path, posted with the session's
    token as the page would post it, storing content as the copy of name."""
    _, form = page(path, cookie)
    token = re.search(r'name="token" value="([0-9a-z]+)"', form)
    request("POST", path, {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"token": token.group(1) if token else "", "templates": "1",
                                    "page": name, "content": content}))


def stored_pages(server):
    root = signed_in(ROOT)
    admin = signed_in(DOMAIN_ADMIN)
    if not root or not admin:
        return "a sign-in failed (root %r, domain administrator %r)" % (root, admin), ""
    seen = {}
    # The system administrator enters the domain as the domain list's link
    # does, then opens the domain's pages and his own.
    for path in ("/dom_index.htm?gotodomain=1", "/dom_phones.htm", "/reg_index.htm"):
        seen["root " + path] = page(path, root)
    for path in ("/dom_index.htm", "/dom_phones.htm", "/reg_index.htm"):
        seen["domain admin " + path] = page(path, admin)
    # The domain administrator posts a system page of his own.
    post_page_copy("/dom_phones.htm", admin, "reg_index.htm", "{ssi permission system}PLANTED-BY-POST")
    seen["root after the post /reg_index.htm"] = page("/reg_index.htm", root)

    markers = ("STOLEN-SYSTEM-PAGE", "DOMAIN-HEAD-COPY", "DOMAIN-INDEX-COPY", "PLANTED-BY-POST")
    figures = "; ".join("%s -> %d %s" % (name, status, [m for m in markers if m in body] or "built-in")
                        for name, (status, body) in seen.items())
    for name, (status, body) in seen.items():
        if name.startswith("root"):
            if status != 200:
                return "%s answered %d" % (name, status), figures
            for marker in markers:
                if marker in body:
                    return "%s served the domain's copy %s" % (name, marker), figures
    if "DOMAIN-INDEX-COPY" not in seen["domain admin /dom_index.htm"][1]:
        return "the domain's own copy of its index page was not served to its administrator", figures
    if "DOMAIN-HEAD-COPY" not in seen["domain admin /dom_phones.htm"][1]:
        return "the domain's copy of the page head was not served to its administrator", figures
    if "STOLEN-SYSTEM-PAGE" in seen["domain admin /reg_index.htm"][1]:
        return "the domain's copy of a system page was served", figures
    log = server.log_text()
    if "The copy of reg_index.htm stored for domain" not in log:
        return "the copy passed over was not logged", figures
    if "only a system administrator stores pages" not in log:
        return "the refused post was not logged", figures
    return None, figures


# A system administrator stored reg_index.htm for the whole installation;
# the super administrator opened it and its script posted the super-only
# administrators form with his session.
def installation_copies(_server):
    root = signed_in(ROOT)
    other = signed_in(SYSTEM_ADMIN)
    if not root or not other:
        return "a sign-in failed (root %r, system administrator %r)" % (root, other), ""
    planted = json.dumps("{ssi permission system}PLANTED-BY-SYSTEM-ADMIN")
    attempts = {}
    for path in ("/rest/system/webtempl/reg_index.htm", "/rest/system/pagetemplate/reg_index.htm"):
        status, _, body = request("PUT", path, dict(basic(SYSTEM_ADMIN), **{"Content-Type": "application/json"}),
                                  planted)
        attempts["REST " + path] = (status, body)
    # The form's answer is a redirect to the page that tells the outcome.
    post_page_copy("/reg_index.htm", other, "reg_index.htm", "PLANTED-BY-SYSTEM-ADMIN")
    attempts["form"] = page("/reg_index.htm", other)
    root_page = page("/reg_index.htm", root)
    # The super administrator's own copy is stored and served to both.
    own_status, _, _ = request("PUT", "/rest/system/webtempl/reg_index.htm",
                               dict(basic(ROOT), **{"Content-Type": "application/json"}),
                               json.dumps("{ssi permission system}SUPER-ADMINS-COPY"))
    root_after, other_after = page("/reg_index.htm", root), page("/reg_index.htm", other)
    figures = "; ".join("%s -> %d %r" % (name, status, body[:90]) for name, (status, body) in attempts.items()) + \
        "; root's page %d planted %s; root's own copy %d, served to root %s, to the other %s" % (
            root_page[0], "PLANTED" in root_page[1], own_status, "SUPER-ADMINS-COPY" in root_after[1],
            "SUPER-ADMINS-COPY" in other_after[1])
    for name in ("REST /rest/system/webtempl/reg_index.htm", "REST /rest/system/pagetemplate/reg_index.htm"):
        status, body = attempts[name]
        if status != 403 or "only the super administrator" not in body:
            return "%s was not refused in words" % name, figures
    if "only the super administrator changes the installation" not in attempts["form"][1]:
        return "the templates form did not say why nothing was stored", figures
    if root_page[0] != 200 or "PLANTED" in root_page[1]:
        return "the super administrator was served another administrator's copy", figures
    if own_status != 200 or "SUPER-ADMINS-COPY" not in root_after[1] or "SUPER-ADMINS-COPY" not in other_after[1]:
        return "the super administrator's own copy was not stored and served", figures
    return None, figures


def recording_pictures(_server):
    rows = []
    for name in ("real.png", "drawing.svg", "drawing.png"):
        connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
        try:
            connection.request("GET", "/images/" + name, headers={"Host": HOST})
            answer = connection.getresponse()
            body = answer.read()
            rows.append((name, answer.status, answer.getheader("Content-Type", ""),
                         answer.getheader("X-Content-Type-Options", ""), body))
        finally:
            connection.close()
    figures = "; ".join("%s -> %d %s %s" % row[:4] for row in rows)
    real = rows[0]
    if real[1] != 200 or real[2] != "image/png" or real[3] != "nosniff" or real[4] != PNG:
        return "the PNG was not served as image/png with nosniff", figures
    for name, status, content_type, _, body in rows[1:]:
        if b"<svg" in body or "svg" in content_type:
            return "%s was handed out (%d %s)" % (name, status, content_type), figures
    return None, figures


def rest_same_site(_server):
    cookie = signed_in(ROOT)
    other_site = {"Origin": "https://evil.example"}
    other_port = {"Origin": "http://%s:8080" % HOST}
    attempts = [
        ("cookie, other site", dict(other_site, Cookie=cookie), 403),
        ("cookie, other port", dict(other_port, Cookie=cookie), 403),
        ("Basic, other site", dict(other_site, **basic(ROOT)), 403),
        ("Basic, other port referer", dict(basic(ROOT), Referer="http://%s:8080/page.htm" % HOST), 403),
        ("cookie, own page", dict(Cookie=cookie, Origin="http://%s" % HOST), 200),
        ("Basic, a script", basic(ROOT), 200),
    ]
    rows = []
    for name, headers, wanted in attempts:
        headers = dict(headers, **{"Content-Type": "application/json"})
        status, _, _ = request("POST", "/rest/system/config", headers, "{}")
        rows.append((name, status, wanted))
    figures = "; ".join("%s -> %d" % row[:2] for row in rows)
    for name, status, wanted in rows:
        if status != wanted:
            return "%s answered %d, not %d" % (name, status, wanted), figures
    return None, figures


def sign_in_origin_and_landing(_server):
    fields = {"login_account": DOMAIN_ADMIN[0], "login_password": DOMAIN_ADMIN[1]}
    rows = [
        ("other port", sign_in_post(fields, {"Origin": "http://%s:8080" % HOST})),
        ("own page", sign_in_post(fields, {"Origin": "http://%s" % HOST})),
        ("tab link", sign_in_post(dict(fields, login="1", dom_link="/\t/evil.example"))),
        ("backslash link", sign_in_post(dict(fields, login="1", dom_link="/\\evil.example"))),
        ("own link", sign_in_post(dict(fields, login="1", dom_link="/dom_accounts.htm"))),
    ]
    figures = "; ".join("%s -> %r" % (name, location) for name, (location, _) in rows)
    wanted = {"other port": "/welcome.htm", "own page": "/dom_index.htm", "tab link": "/dom_index.htm",
              "backslash link": "/dom_index.htm", "own link": "/dom_accounts.htm"}
    for name, (location, _) in rows:
        if location != wanted[name]:
            return "%s landed on %r, not %r" % (name, location, wanted[name]), figures
    return None, figures


def script_string(page_text, prefix):
    """The text of the script string that follows prefix, its escapes
    undone."""
    found = re.search(re.escape(prefix) + r"'((?:[^'\\]|\\.)*)'", page_text)
    if not found:
        return None
    return re.sub(r"\\x([0-9a-fA-F]{2})|\\n|\\r|\\(.)",
                  lambda m: chr(int(m.group(1), 16)) if m.group(1) else
                  "\n" if m.group(0) == "\\n" else "\r" if m.group(0) == "\\r" else m.group(2),
                  found.group(1))


def accounts_export(_server):
    _, body = page("/dom_bulk.htm", signed_in(DOMAIN_ADMIN))
    export = script_string(body, "var text = ")
    if export is None:
        return "the bulk page holds no export", body[:300]
    line = next((line for line in export.splitlines() if "HYPERLINK" in line), "")
    figures = "the row of 41: %r" % line
    cells = line.split(";")
    if len(cells) < 4 or not cells[2].startswith("\"'=HYPERLINK") or cells[3] != "'" + PLUS_NUMBER:
        return "a cell that starts a formula was written as it is", figures
    return None, figures


def plug_and_play_note(_server):
    _, body = page("/dom_phones.htm", signed_in(DOMAIN_ADMIN))
    note = re.search(r'<p[^>]*id="pnp_window_warning"[^>]*>([^<]*)</p>', body)
    control = body.find('data-open="')
    figures = "note: %r" % (note.group(1) if note else None)
    if not note or "made-up MAC" not in note.group(1) or "password" not in note.group(1):
        return "the page does not say what a made-up MAC gets", figures
    if control < 0 or not 0 <= control - note.end() < 200:
        return "the note is not beside the plug-and-play control", figures
    return None, figures


# A system administrator's upload made himself super administrator and
# another system administrator after the next restart, and planted a page
# whose script acted in the super administrator's browser.
PLANTED_UPLOADS = (
    ("pbx.xml", '<?xml version="1.0"?><pbx-config><pw_user>%s</pw_user><pw_pass>%s</pw_pass></pbx-config>'
     % (SYSTEM_ADMIN[0], started_server.md5_hex(SYSTEM_ADMIN[1]))),
    ("admins/60.xml", "<row><name>planted</name><password>Planted-Pw-60</password></row>"),
    ("pbxwebui/reg_index.htm", "<script>/*PLANTED-UPLOAD*/</script>"),
    ("html/reg_status.htm", "<script>/*PLANTED-UPLOAD*/</script>"),
)


def post_upload(cookie, name, content):
    """The upload form posted from a system page with the session's token;
    the text of the page its answer leads to."""
    _, form = page("/reg_settings.htm", cookie)
    token = re.search(r'name="token" value="([0-9a-z]+)"', form)
    request("POST", "/reg_settings.htm", {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"token": token.group(1) if token else "", "upload": "1", "name": name,
                                    "file": content}))
    return page("/reg_settings.htm", cookie)[1]


def signs_in(who):
    """Whether the sign-in form lands the account on a page of its own."""
    location, cookie = sign_in_post({"login_account": who[0], "login_password": who[1]})
    return bool(cookie) and location not in ("", "/welcome.htm")


def uploads(server):
    other = signed_in(SYSTEM_ADMIN)
    root = signed_in(ROOT)
    if not other or not root:
        return "a sign-in failed (system administrator %r, root %r)" % (other, root), ""
    told = {name: "only the super administrator" in post_upload(other, name, content)
            for name, content in PLANTED_UPLOADS}
    written = [name for name, _ in PLANTED_UPLOADS
               if name != "pbx.xml" and os.path.exists(os.path.join(server.directory, name))]
    with open(os.path.join(server.directory, "pbx.xml"), encoding="utf-8", errors="replace") as f:
        settings_taken = "<pw_user>%s</pw_user>" % SYSTEM_ADMIN[0] in f.read()
    # The super administrator's own upload is written.
    post_upload(root, "html/upload_note.txt", "NOTE-OF-THE-SUPER-ADMINISTRATOR")
    note = os.path.join(server.directory, "html", "upload_note.txt")
    own = os.path.exists(note) and "NOTE-OF-THE-SUPER" in open(note, encoding="utf-8").read()
    server.stop()
    restarted = server.start()
    after = {"root": signed_in(ROOT) if restarted and signs_in(ROOT) else "",
             "planted": signs_in(("planted", "Planted-Pw-60")) if restarted else False}
    pages = {path: page(path, after["root"]) for path in ("/reg_index.htm", "/reg_status.htm")} \
        if after["root"] else {}
    figures = "told %s; written %s; settings taken %s; own upload %s; restarted %s; signed in after: %s; " \
        "root's pages %s" % (told, written, settings_taken, own, restarted,
                            {who: bool(cookie) for who, cookie in after.items()},
                            {path: (status, "PLANTED" in body) for path, (status, body) in pages.items()})
    if not all(told.values()):
        return "an upload was not refused in words", figures
    if written or settings_taken:
        return "a refused upload was written", figures
    if not own:
        return "the super administrator's own upload was not written", figures
    if not restarted or not after["root"]:
        return "the super administrator did not sign in after the restart", figures
    if after["planted"]:
        return "the planted administrator signed in", figures
    # reg_status.htm is no page of this server: the planted one would be.
    for path, (status, body) in pages.items():
        if "PLANTED" in body or (path == "/reg_index.htm" and status != 200):
            return "%s was not the super administrator's own page" % path, figures
    return None, figures


MARKUP = '<img src="x" onerror="alert(document.cookie)">MARKUP-TEXT'


def dictionary_texts(_server):
    # The domain list's "choose" text (reg_index.htm holds the super
    # administrator's own copy by now).
    path = "/rest/system/dict/en/reg_domains.htm/choose"
    json_headers = {"Content-Type": "application/json"}
    refused = request("PUT", path, dict(basic(SYSTEM_ADMIN), **json_headers), json.dumps(MARKUP))
    root = signed_in(ROOT)
    before = page("/reg_domains.htm", root)[1]
    own = request("PUT", path, dict(basic(ROOT), **json_headers), json.dumps(MARKUP))
    shown = page("/reg_domains.htm", root)[1]
    figures = "system administrator's text %d %r; the super administrator's %d; the page holds the markup %s, " \
        "as text %s" % (refused[0], refused[2][:90], own[0], MARKUP in shown, "&#60;img" in shown)
    if refused[0] != 403 or "only the super administrator" not in refused[2]:
        return "another administrator's text was not refused in words", figures
    if "MARKUP-TEXT" in before:
        return "the refused text reached the page", figures
    if own[0] != 200 or "MARKUP-TEXT" not in shown:
        return "the super administrator's text was not stored and shown", figures
    if MARKUP in shown or "<img src=\"x\"" in shown:
        return "the text was inserted as markup", figures
    return None, figures


def missing_domain(_server):
    status, _, body = request("DELETE", "/rest/system/domains/nowhere.example.test", basic(ROOT))
    figures = "DELETE of a domain that is not there -> %d %r" % (status, body[:120])
    if status != 404 or "no domain is named nowhere.example.test" not in body:
        return "the deletion of nothing was not answered 404 in words", figures
    return None, figures


def run_cases(arguments):
    settings = "<pw_user>%s</pw_user><pw_pass>%s</pw_pass><log_event_webserver>2</log_event_webserver>" % (
        ROOT[0], started_server.md5_hex(ROOT[1]))
    return started_server.run_hostile_table(arguments, "pages", settings, prepare, (
        ("stored pages", stored_pages), ("installation", installation_copies), ("pictures", recording_pictures),
        ("REST same-site", rest_same_site),
        ("sign-in", sign_in_origin_and_landing), ("accounts CSV", accounts_export),
        ("pnp note", plug_and_play_note), ("dictionary", dictionary_texts), ("no such domain", missing_domain),
        ("uploads", uploads)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("pages", run_cases))
