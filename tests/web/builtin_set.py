#!/usr/bin/python3
"""A working directory holding vantrel.dat but no html/ folder serves the
whole page set: every file of web/files is answered 200, with the session
its name asks for (system pages to the super administrator, domain pages to
a domain administrator, user pages to a user, the free pages to a visitor;
a name the router hands to a handler of its own, such as the page click to
call shows, is named and left out), and with the packed contents: a file the page engine leaves alone (a
picture, a style sheet, a script below a folder, the login page sent
unrendered, any text without engine markers) byte for byte; a template with
no marker left and every text of it that no page condition can hide, in
its order.

Usage: builtin_set.py --vantrel BINARY --builtin VANTREL_DAT --data TEST_DATA --files WEB_FILES
Exit status 0 when every file was served so, 77 when the namespace cannot be
made (outside CI), 1 otherwise.
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The scripts of this folder import each other; no run leaves compiled
# copies in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import started_server  # noqa: E402

ADMIN = ("admin", "set-admin-Pw7")
DOMAIN_ADMIN = ("dadm", "set-domain-Pw7")
USER = ("40", "set-user-Pw7")
DOMAIN = "pbx.example.test"

# What the page engine expands, in the order it finds them.
MARKER = re.compile(r"\{ssi[^}]*\}|\{lng[^}]*\}|\[\[.*?\]\]|\{loop start[^}]*\}.*?\{loop end[^}]*\}", re.S)
LEFTOVERS = ("{ssi", "{lng", "[[", "{loop start")
OPENING = ("start_enabled", "lang_on", "if", "ifn")
CLOSING = ("end_enabled", "lang_off", "fi", "fin")
# Includes whose failed test removes the attribute that holds them: the
# text before them is cut back to its last blank.
ATTRIBUTE_MARKERS = ("check", "checkn", "sel", "ssel", "dbsel", "rsel", "rlock")
FREE = ("welcome.htm", "phone_login.htm", "pbx.js", "makecall.htm", "makecall.js")
# Names the router answers with a handler of its own before it looks for a
# file: the file is the page that handler shows, never served by its name.
MAIL_TEMPLATE = re.compile(r"email_[a-z_]+\.(htm|txt)")
HANDLED_NAMES = {"remote_call.htm": "the page click to call shows once it has started a call"}


def rendered(name):
    """True when the server hands the file to the page engine: a page, a
    script or a CSV template at the top of the set (files below a folder are
    sent as they are), the unrendered login page aside."""
    if "/" in name or name == "welcome.htm":
        return False
    parts = name.split(".")
    return (len(parts) > 1 and parts[1] in ("htm", "html", "xml", "txt")) or name.endswith((".js", ".csv"))


def shown_texts(template):
    """The texts of a template that every rendering shows, in order: those
    between markers that no page condition encloses, without what an
    include in a comment or an attribute marker takes with it."""
    texts = []
    depth = 0
    position = 0
    matches = list(MARKER.finditer(template))
    for number, match in enumerate(matches):
        text = template[position:match.start()]
        marker = match.group(0)
        words = marker[4:-1].split() if marker.startswith("{ssi") else []
        keyword = words[0] if words else ""
        if marker.startswith("{ssi") and re.search(r"<!--\s*$", text):
            text = re.sub(r"<!--\s*$", "", text)
        if keyword in ATTRIBUTE_MARKERS:
            text = text[:text.rfind(" ")] if " " in text else ""
        if depth == 0 and text.strip():
            texts.append(text)
        if keyword in OPENING:
            depth += 1
        elif keyword in CLOSING:
            depth = max(0, depth - 1)
        position = match.end()
        if marker.startswith("{ssi"):
            rest = template[position:]
            closing = re.match(r"\s*-->", rest)
            if closing and re.search(r"<!--\s*$", template[:match.start()]):
                position += closing.end()
            elif keyword in ATTRIBUTE_MARKERS and rest.startswith('"'):
                position += 1
    tail = template[position:]
    if depth == 0 and tail.strip():
        texts.append(tail)
    return texts


def session_for(name):
    """Who asks for the file, by its name."""
    if name in FREE or name.split("/")[0] in ("img", "css", "js"):
        return "visitor"
    if name.startswith("dom_"):
        return "domain_admin"
    if name.startswith("usr_"):
        return "user"
    return "admin"


def check_file(server, cookies, files, name):
    """What is wrong with the answer for one file; empty when nothing."""
    with open(os.path.join(files, name), "rb") as f:
        packed = f.read()
    who = session_for(name)
    status, _, body = server.get("/" + name, cookie=cookies.get(who), host=DOMAIN)
    if status != 200:
        return ["%s: answered %d to the %s" % (name, status, who)]
    text = packed.decode("utf-8", errors="replace")
    # An e-mail template speaks the mail renderer's keywords, which the page
    # engine leaves as they stand; the e-mail templates' own test renders
    # them. Here it need only be served from the packed set.
    if MAIL_TEMPLATE.fullmatch(name):
        return []
    if not rendered(name) or not any(marker in text for marker in LEFTOVERS):
        return [] if body == packed else ["%s: the %d bytes served differ from the %d packed" %
                                          (name, len(body), len(packed))]
    page = body.decode("utf-8", errors="replace")
    faults = ["%s: %r left in the page" % (name, leftover) for leftover in LEFTOVERS if leftover in page]
    at = 0
    for shown in shown_texts(text):
        found = page.find(shown, at)
        if found < 0:
            faults.append("%s: the packed text %r is not in the page (after offset %d)" % (name, shown[:80], at))
            break
        at = found + len(shown)
    return faults


def served_set(arguments):
    folder = tempfile.mkdtemp(prefix="vantrel-set-")
    faults = []
    try:
        settings = "<pw_pass>%s</pw_pass>" % started_server.md5_hex(ADMIN[1])
        server = started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)
        server.copy_tables(os.path.join(arguments.data, "two_extensions"))
        started_server.write_table_rows(server.directory, "admins", [
            "<row><name>%s</name><domain>1</domain><password>%s</password></row>" % DOMAIN_ADMIN])
        started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                       "<web_pass>%s</web_pass>" % USER[1])
        if os.path.exists(os.path.join(server.directory, "html")):
            return ["the working directory has an html/ folder"]
        if not server.start():
            print(server.log_text())
            return ["the server did not start"]
        try:
            cookies = {"visitor": None}
            for who, (account, password), landing in (("admin", ADMIN, "/reg_index.htm"),
                                                      ("domain_admin", DOMAIN_ADMIN, "/dom_index.htm"),
                                                      ("user", USER, "/usr_index.htm")):
                cookie, location = server.log_in(account, password, host=DOMAIN)
                if location != landing:
                    return ["the %s's login went to %r, not %s" % (who, location, landing)]
                cookies[who] = cookie
            names = []
            for directory, _, file_names in os.walk(arguments.files):
                names += [os.path.relpath(os.path.join(directory, n), arguments.files) for n in file_names]
            served = 0
            for name in sorted(names):
                if name in HANDLED_NAMES:
                    print("%s not asked for by name: %s" % (name, HANDLED_NAMES[name]))
                    continue
                faults += check_file(server, cookies, arguments.files, name)
                served += 1
            print("%d files served from vantrel.dat" % served)
        finally:
            server.stop()
        if os.path.exists(os.path.join(server.directory, "html")):
            faults.append("the server made an html/ folder")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return faults


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--builtin", "--data", "--files"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        return started_server.run_inside_namespace("set")
    faults = served_set(arguments)
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
