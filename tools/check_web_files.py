#!/usr/bin/env python3
"""Checks the shipped web files against the rules every page must keep.

The page engine renders pages (.htm, .html, .xml, .txt by the text after the
first dot), scripts (.js) and CSV templates (.csv); what it finds there:
  - Scripts and CSV templates hold no "[[" and no "{ssi": the engine would
    take them for a dictionary text or an include, and a script's array
    literal or a CSV cell would change without anyone meaning it to.
  - Outside text (session variables, which forms and logins fill from
    requests; the saved request parameters) reaches a page only through the
    escaping readers "varv", "varh", "varx" and "varj". The raw readers
    "var", "edit" (session variables) and "arg" (request parameters) write
    it unchanged, so they may not appear at all. And "varj" escapes for a
    JSON string only: "<" and "&" stay as they are, so in an HTML page a
    value holding "</script>" would end an inline script, and a quote it
    escapes with a backslash still ends an HTML attribute. It serves the
    JSON texts pages load (scripts hold no include at all); an HTML page
    prints with varv, varh or varx.
  - Every form of a page served to a session POSTs and carries the
    session's anti-forgery token in a field named "token", printed escaped:
    by one of the escaping readers of the session variable "token", or by a
    dictionary text that names the variable "token" (its placeholders are
    HTML-escaped). A form sent with GET would reach the form handlers
    without the token check, which only POST requests get. The free pages
    are served without a session, so they have no token to carry; their
    forms may only go to the two addresses that check the credentials the
    form carries itself: the login (login.htm) and click to call
    (remote_call.htm, which asks for the extension's web password).
  - A script or page script that posts (XMLHttpRequest or fetch) sends the
    token too (the "X-Token" header or a "token" field), or sends the
    fields of a form, which the form rule makes carry it.
  - No link of a page (an "href"), and no navigation of a script (an
    assignment to location or an "href", location.assign or replace,
    window.open), carries in its query an action key of the form dispatcher
    that changes state: the dispatcher takes those only from a POST with
    the session's token, so such a link is a control that does nothing.
    The keys and their view_only flag are read from the table action_keys
    of web/forms/form_dispatcher.cpp (tools/web_action_keys.py); a
    view-only key (a tab, a queue, a filter) may be in a link.
  - Every administrator page starts with its "permission" include: a
    system page ("reg_") with one that admits administrators only (no word,
    or any word but "domain" and "user"), a domain page ("dom_") with
    "permission domain".
Prints one line per fault ("file:line: what") and exits 1 when there is any.
Usage: check_web_files.py [FOLDER...] (default: web/files of this tree)
"""
import html.parser
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_action_keys  # noqa: E402

PAGE_KINDS = ("htm", "html", "xml", "txt")
ESCAPING_READERS = ("varv", "varh", "varx", "varj")
RAW_READERS = {
    "var": "prints a session variable unchanged; use varv, varh, varx or varj",
    "edit": "prints a session variable unchanged; use varv, varh, varx or varj",
    "arg": "prints a request parameter unchanged; copy it into the session and print it with varv",
}
# The engine skips whatever one character follows "{ssi", so "{ssi-var x}"
# runs the keyword as surely as "{ssi var x}".
INCLUDE = re.compile(r"\{ssi.([^}]*)\}", re.S)
DICTIONARY_TEXT = re.compile(r"\{lng\s+([^}]*)\}|\[\[(.*?)\]\]", re.S)
SCRIPT_POST = re.compile(r"""\.open\s*\(\s*["']post["']|method\s*:\s*["']post["']""", re.I)
SCRIPT_TOKEN = re.compile(r"""X-Token|["'&?]token=|["']token["']|\.elements\b|new FormData\(""")
# Where a script sends the browser to an address: the address is what the
# string literals of the rest of the statement spell.
SCRIPT_NAVIGATION = re.compile(r"""\blocation(?:\.href)?\s*=(?!=)|\blocation\.(?:assign|replace)\s*\(|"""
                               r"""\bwindow\.open\s*\(|\.href\s*=(?!=)""")
STRING_LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'')
# The pages the server gives a visitor without a session, and where their
# forms may go.
FREE_PAGES = ("welcome.htm", "phone_login.htm", "makecall.htm")
FREE_FORM_ACTIONS = ("login.htm", "remote_call.htm")


def kind_of(name):
    """What the engine makes of a file, by name: page, script, table or static."""
    base = os.path.basename(name)
    parts = base.split(".")
    if len(parts) > 1 and parts[1] in PAGE_KINDS:
        return "page"
    if base.endswith(".js"):
        return "script"
    if base.endswith(".csv"):
        return "table"
    return "static"


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def prints_token(value):
    """True when an attribute value prints the session's token escaped."""
    for match in INCLUDE.finditer(value):
        words = match.group(1).split()
        if len(words) >= 2 and words[0] in ESCAPING_READERS and words[1] == "token":
            return True
    for match in DICTIONARY_TEXT.finditer(value):
        words = (match.group(1) or match.group(2) or "").split()
        if "token" in words[1:]:
            return True
    return False


class form_reader(html.parser.HTMLParser):
    """The forms of a page with their method, action and token field, and
    the text of its inline scripts."""

    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.forms = []  # dicts: line, method, action, token
        self.open_forms = []
        self.links = []  # (line, href)
        self.scripts = []  # (line, text)
        self.in_script = None

    def handle_starttag(self, tag, attrs):
        values = {name.lower(): (value or "") for name, value in attrs}
        if "href" in values:
            self.links.append((self.getpos()[0], values["href"]))
        if tag == "form":
            form = {"line": self.getpos()[0], "method": values.get("method", "get").strip().lower(),
                    "action": values.get("action", "").strip(), "token": False}
            self.forms.append(form)
            self.open_forms.append(form)
        elif tag == "input" and self.open_forms and values.get("name") == "token":
            if prints_token(values.get("value", "")):
                self.open_forms[-1]["token"] = True
        # A submit button may send its form another way than the form says.
        if tag in ("button", "input") and self.open_forms and "formmethod" in values:
            method = values["formmethod"].strip().lower()
            if method != "post":
                self.open_forms[-1]["method"] = method
        elif tag == "script":
            self.in_script = [self.getpos()[0], ""]

    def handle_endtag(self, tag):
        if tag == "form" and self.open_forms:
            self.open_forms.pop()
        elif tag == "script" and self.in_script is not None:
            self.scripts.append(tuple(self.in_script))
            self.in_script = None

    def handle_data(self, data):
        if self.in_script is not None:
            self.in_script[1] += data


def check_raw_readers(name, text, problems):
    html = os.path.splitext(name)[1] in (".htm", ".html")
    for match in INCLUDE.finditer(text):
        words = match.group(1).split()
        if words and words[0] in RAW_READERS:
            problems.append(f"{name}:{line_of(text, match.start())}: {{ssi {' '.join(words)}}} "
                            f"{RAW_READERS[words[0]]}")
        elif html and words and words[0] == "varj":
            problems.append(f"{name}:{line_of(text, match.start())}: {{ssi {' '.join(words)}}} in an HTML page: "
                            f"JSON escaping leaves < and & and ends no attribute; use varv, varh or varx")


def check_script_text(name, text, first_line, problems):
    if SCRIPT_POST.search(text) and not SCRIPT_TOKEN.search(text):
        where = first_line + text.count("\n", 0, SCRIPT_POST.search(text).start())
        problems.append(f"{name}:{where}: a script posts without the session's token (X-Token header or token field)")


CHANGING_LINK = ("{where}: a {what} carries the action key {key}, which changes state: the form dispatcher "
                 "takes it only from a POST with the session's token (a form), so the {what} does nothing")


def check_links(name, links, problems, changing):
    for line, href in links:
        for key in web_action_keys.changing_keys_in(href, changing):
            problems.append(CHANGING_LINK.format(where=f"{name}:{line}", what="link", key=key))


def check_script_navigation(name, text, first_line, problems, changing):
    for match in SCRIPT_NAVIGATION.finditer(text):
        rest = text[match.end():]
        statement = re.split(r";|\n", rest, maxsplit=1)[0]
        address = "".join(a or b for a, b in STRING_LITERAL.findall(statement))
        for key in web_action_keys.changing_keys_in(address, changing):
            where = f"{name}:{first_line + text.count(chr(10), 0, match.start())}"
            problems.append(CHANGING_LINK.format(where=where, what="script's navigation", key=key))


def check_forms(name, text, problems, changing):
    reader = form_reader()
    reader.feed(text)
    reader.close()
    free = name in FREE_PAGES
    for form in reader.forms:
        if free:
            if form["action"].lstrip("/") not in FREE_FORM_ACTIONS:
                problems.append(f"{name}:{form['line']}: a form of a page served without a session goes to "
                                f"{form['action'] or 'itself'}, not to login.htm or remote_call.htm")
            continue
        if form["method"] != "post":
            problems.append(f"{name}:{form['line']}: a form sent with {form['method'].upper() or 'GET'} "
                            f"instead of POST")
        if not form["token"]:
            problems.append(f"{name}:{form['line']}: a form without the session's token "
                            f"(<input type=\"hidden\" name=\"token\" value=\"{{ssi varv token}}\">)")
    for line, script in reader.scripts:
        check_script_text(name, script, line, problems)
        check_script_navigation(name, script, line, problems, changing)
    check_links(name, reader.links, problems, changing)


# The include a page must start with, by the prefix of its name: a test of
# its word and what the fault says.
PERMISSIONS = {
    "reg_": (lambda word: word not in ("domain", "user"), "{ssi permission system} (administrators only)"),
    "dom_": (lambda word: word == "domain", "{ssi permission domain}"),
}
LEADING_PERMISSION = re.compile(r"\s*(?:<!--\s*)?\{ssi\s+permission(?:[ \t]+([^}\s]*))?\s*\}")


def check_permission(name, text, problems):
    base = os.path.basename(name)
    for prefix, (admits, wanted) in PERMISSIONS.items():
        if not base.startswith(prefix):
            continue
        match = LEADING_PERMISSION.match(text)
        if not match or not admits(match.group(1) or ""):
            problems.append(f"{name}:1: an administrator page must start with {wanted}")


def check_file(name, text, problems, changing):
    """Appends the faults of one file (name: its path inside the set);
    changing: the action keys that change state."""
    kind = kind_of(name)
    if kind == "static":
        return
    # Text two branches left while being joined: the file is neither side.
    for match in re.finditer(r"^(<{7}|>{7}) ", text, re.M):
        problems.append(f"{name}:{line_of(text, match.start())}: a merge conflict's marker line")
    if kind in ("script", "table"):
        for marker in ("[[", "{ssi", "{lng", "{loop start"):
            at = text.find(marker)
            if at >= 0:
                problems.append(f"{name}:{line_of(text, at)}: \"{marker}\" in a {kind}: the page engine "
                                f"would expand it")
    check_raw_readers(name, text, problems)
    if kind == "script":
        check_script_text(name, text, 1, problems)
        check_script_navigation(name, text, 1, problems, changing)
    elif kind == "page" and os.path.splitext(name)[1] in (".htm", ".html"):
        check_forms(name, text, problems, changing)
        check_permission(name, text, problems)


def check_folder(folder, changing):
    problems = []
    for directory, _, files in os.walk(folder):
        for file_name in sorted(files):
            path = os.path.join(directory, file_name)
            name = os.path.relpath(path, folder)
            if kind_of(name) == "static":
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                check_file(name, f.read(), problems, changing)
    return sorted(problems)


def main(arguments):
    folders = arguments or [os.path.join(ROOT, "web", "files")]
    problems = []
    changing = web_action_keys.changing_keys()
    for folder in folders:
        if not os.path.isdir(folder):
            problems.append(f"{folder}: no such folder")
            continue
        problems.extend(check_folder(folder, changing))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
