#!/usr/bin/env python3
"""The web files check fails on what it must (the fixture pages printing a
session variable with "var" and linking to a deletion, scripts and CSV
templates with engine markers, raw readers, JSON escaping in an HTML page,
forms without POST or the token, free pages' forms going elsewhere than the
login or click to call, posting scripts without the token, links and script
navigations carrying an action key that changes state, administrator pages
without their guard) and passes a set that keeps every rule. The action keys
come from the dispatcher's table, read by tools/web_action_keys.py."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(TOOLS, "check_web_files.py")
sys.path.insert(0, TOOLS)
import web_action_keys  # noqa: E402
FIXTURES = os.path.join(os.path.dirname(TOOLS), "tests", "web", "set_check_fixtures")

GOOD_FORM = ('<form method="post" action="dom_users.htm">'
             '<input type="hidden" name="token" value="{ssi varv token}">'
             '<input name="name" value="{ssi varv name}"></form>')

# A set that keeps every rule, each file in the form the rules allow.
CLEAN_SET = {
    "welcome.htm": '<form method="post" action="/login.htm"><input name="login_account"></form>',
    "makecall.htm": '<form method="get" action="remote_call.htm"><input name="dest"></form>',
    "makecall.js": ('function call(form) { var r = new XMLHttpRequest(); r.open("POST", form.action);\n'
                    '  r.send(Array.from(form.elements).map(f => f.name + "=" + f.value).join("&")); }'),
    "usr_callbutton.htm": ('<form method="post" action="remote_call.htm">'
                           '<input type="hidden" name="token" value="{ssi varv token}"></form>'),
    "reg_index.htm": "{ssi permission system}\n<h1>[[title]]</h1><p>{ssi varh note}</p>",
    "reg_status.htm": "<!-- {ssi permission} -->\n<h1>{lng title}</h1>",
    "dom_index.htm": "{ssi permission domain}\n" + GOOD_FORM,
    "dom_new.htm": ('{ssi permission domain}\n<form method="POST" action="dom_new.htm">'
                    '<input type="hidden" name="token" value="{lng token_value token}"></form>'),
    "usr_index.htm": "<script>var name = \"{ssi varv name}\";</script>",
    "usr_names.txt": "{\"name\":\"{ssi varj name}\"}",
    "js/pages.js": ('function send(x) { var r = new XMLHttpRequest(); r.open("POST", "/rest/x");\n'
                    '  r.setRequestHeader("X-Token", token); r.send(x); }\nvar list = [ [1], [2] ];'),
    "rows.csv": "name,number\n",
    "translation.txt": "\t\ten\r\ndom_new.htm\ttoken_value\t{0}\r\n",
    "img/logo.png": "[[ {ssi var name} is a picture's bytes, never rendered",
    # Links that only choose a view, or carry no action key at all.
    "usr_views.htm": ('<a href="usr_acd.htm?sq=600">600</a> <a href="dom_account.htm?id=4">4</a>\n'
                      '<a href="dom_index.htm?gotodomain=2&amp;x=1">d</a> <a href="#da=1">top</a>\n'
                      '<script>window.location.href = "dom_index.htm?gotodomain=" + d;</script>'),
}


def changing_link(where, what, key):
    return (f"{where}: a {what} carries the action key {key}, which changes state: the form dispatcher takes it "
            f"only from a POST with the session's token (a form), so the {what} does nothing")


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class web_files_check(unittest.TestCase):
    def test_the_fixture_pages_fail_each_on_its_fault(self):
        result = subprocess.run([sys.executable, CHECK, FIXTURES], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.splitlines(),
                         ["dom_account_name.htm:7: {ssi var name} prints a session variable unchanged; "
                          "use varv, varh, varx or varj",
                          changing_link("dom_call_links.htm:7", "link", "delete_call")])

    def test_the_action_keys_are_read_from_the_dispatchers_table(self):
        keys = web_action_keys.read_action_keys()
        # Deletions change state; the queue choice and the tabs of the domain
        # list only choose a view.
        for key in ("da", "delete_call", "deletecert", "dialentrydel", "checksync", "bd", "bc", "editaccount"):
            self.assertIs(keys.get(key), False, key)
        for key in ("sq", "gotodomain", "dialplanedit"):
            self.assertIs(keys.get(key), True, key)
        self.assertEqual(web_action_keys.changing_keys_in("p.htm?a=1&amp;da=3&clear_reg.x=2&sq=1#bd=1",
                                                          web_action_keys.changing_keys()), ["da", "clear_reg"])
        with tempfile.NamedTemporaryFile("w", suffix=".cpp") as other:
            other.write("const int action_keys[] = {1};\n")
            other.flush()
            with self.assertRaises(ValueError):
                web_action_keys.read_action_keys(other.name)

    def test_a_set_keeping_every_rule_passes(self):
        code, output = run_check(CLEAN_SET)
        self.assertEqual((code, output), (0, ""))

    def test_each_broken_rule_is_found_with_its_file_and_line(self):
        # (what the case breaks, the files added to the clean set, the fault
        # line or lines expected)
        cases = [
            ("a script with an include", {"js/a.js": "var x = 1;\nvar y = '{ssi product}';"},
             'js/a.js:2: "{ssi" in a script: the page engine would expand it'),
            ("a script left with the markers of a merge",
             {"js/m.js": "var a = 1;\n<<<<<<< HEAD\nvar b = 2;\n=======\nvar b = 3;\n>>>>>>> other\n"},
             ["js/m.js:2: a merge conflict's marker line", "js/m.js:6: a merge conflict's marker line"]),
            ("a script with an array literal read as a dictionary text", {"pbx.js": "var m = [[1, 2], [3]];"},
             'pbx.js:1: "[[" in a script: the page engine would expand it'),
            ("a script with a dictionary include", {"pbx.js": "var o = {lng: 1};"},
             'pbx.js:1: "{lng" in a script: the page engine would expand it'),
            ("a script with a loop marker", {"js/l.js": "x = 1;\nvar t = '{loop start rows}';"},
             'js/l.js:2: "{loop start" in a script: the page engine would expand it'),
            ("a raw reader written with another character after the marker", {"usr_m.htm": "<p>{ssi-var name}</p>"},
             "usr_m.htm:1: {ssi var name} prints a session variable unchanged; use varv, varh, varx or varj"),
            ("a button sending its form with GET",
             {"usr_n.htm": GOOD_FORM.replace("</form>", '<button formmethod="get">x</button></form>')},
             "usr_n.htm:1: a form sent with GET instead of POST"),
            ("a CSV template with a dictionary marker", {"calls.csv": "a,b\n[[x]],y\n"},
             'calls.csv:2: "[[" in a table: the page engine would expand it'),
            ("edit prints a session variable raw", {"usr_a.htm": "<p>\n{ssi edit  mail}</p>"},
             "usr_a.htm:2: {ssi edit mail} prints a session variable unchanged; use varv, varh, varx or varj"),
            ("arg prints a request parameter raw", {"usr_b.htm": "{ssi arg q}"},
             "usr_b.htm:1: {ssi arg q} prints a request parameter unchanged; copy it into the session and "
             "print it with varv"),
            ("var in a script", {"js/c.js": "var n = '{ssi var name}';"},
             ['js/c.js:1: "{ssi" in a script: the page engine would expand it',
              "js/c.js:1: {ssi var name} prints a session variable unchanged; use varv, varh, varx or varj"]),
            ("varj in an inline script of a page",
             {"usr_j.htm": "<p>x</p>\n<script>var n = \"{ssi varj name}\";</script>"},
             "usr_j.htm:2: {ssi varj name} in an HTML page: JSON escaping leaves < and & and ends no "
             "attribute; use varv, varh or varx"),
            ("varj in an attribute of a page",
             {"usr_k.htm": '<a title="{ssi varj name}">x</a>'},
             "usr_k.htm:1: {ssi varj name} in an HTML page: JSON escaping leaves < and & and ends no "
             "attribute; use varv, varh or varx"),
            ("a form sent with GET", {"usr_c.htm": GOOD_FORM.replace('method="post"', 'method="get"')},
             "usr_c.htm:1: a form sent with GET instead of POST"),
            ("a form without a method", {"usr_d.htm": GOOD_FORM.replace(' method="post"', "")},
             "usr_d.htm:1: a form sent with GET instead of POST"),
            ("a form without the token", {"usr_e.htm": '\n<form method="post"><input name="a"></form>'},
             'usr_e.htm:2: a form without the session\'s token (<input type="hidden" name="token" '
             'value="{ssi varv token}">)'),
            ("a token field printed raw", {"usr_f.htm": GOOD_FORM.replace("varv token", "var token")},
             ['usr_f.htm:1: a form without the session\'s token (<input type="hidden" name="token" '
              'value="{ssi varv token}">)',
              "usr_f.htm:1: {ssi var token} prints a session variable unchanged; use varv, varh, varx or varj"]),
            ("a token field with a fixed value", {"usr_g.htm": GOOD_FORM.replace("{ssi varv token}", "abc")},
             'usr_g.htm:1: a form without the session\'s token (<input type="hidden" name="token" '
             'value="{ssi varv token}">)'),
            ("a script file posting without the token",
             {"js/d.js": "function f() {\n  fetch('/rest/domain', {method: 'POST', body: b});\n}"},
             "js/d.js:2: a script posts without the session's token (X-Token header or token field)"),
            ("a page script posting without the token",
             {"usr_h.htm": "<p>x</p>\n<script>\nvar r = new XMLHttpRequest();\nr.open('post', 'x');\n</script>"},
             "usr_h.htm:4: a script posts without the session's token (X-Token header or token field)"),
            ("a free page's form going elsewhere than the login or click to call",
             {"phone_login.htm": '<form method="post" action="dom_users.htm"><input name="a"></form>'},
             "phone_login.htm:1: a form of a page served without a session goes to dom_users.htm, not to "
             "login.htm or remote_call.htm"),
            ("a session page's click to call without the token",
             {"usr_i.htm": '<form method="post" action="remote_call.htm"><input name="dest"></form>'},
             'usr_i.htm:1: a form without the session\'s token (<input type="hidden" name="token" '
             'value="{ssi varv token}">)'),
            ("a delete link on a page", {"usr_l.htm": '<p>\n<a href="usr_l.htm?x=1&amp;pagedel=4">x</a></p>'},
             changing_link("usr_l.htm:2", "link", "pagedel")),
            ("an image button's key in a link", {"usr_p.htm": '<a href="usr_p.htm?delete_selected.x=3">x</a>'},
             changing_link("usr_p.htm:1", "link", "delete_selected")),
            ("a script file navigating to a deletion",
             {"js/n.js": "function go(id) {\n  window.location.href = 'dom_calls.htm?delete_call=' + id;\n}"},
             changing_link("js/n.js:2", "script's navigation", "delete_call")),
            ("a page script opening a change in a window",
             {"usr_o.htm": '<p>x</p>\n<script>\nwindow.open("usr_o.htm?" + "da=" + n);\n</script>'},
             changing_link("usr_o.htm:3", "script's navigation", "da")),
            ("a system page without its guard", {"reg_logs.htm": "<h1>Logs</h1>"},
             "reg_logs.htm:1: an administrator page must start with {ssi permission system} "
             "(administrators only)"),
            ("a system page guarded for domain administrators", {"reg_x.htm": "{ssi permission domain}"},
             "reg_x.htm:1: an administrator page must start with {ssi permission system} (administrators only)"),
            ("a domain page with the guard below its text", {"dom_x.htm": "<h1>x</h1>{ssi permission domain}"},
             "dom_x.htm:1: an administrator page must start with {ssi permission domain}"),
            ("a domain page guarded for users", {"dom_y.htm": "{ssi permission user}<h1>x</h1>"},
             "dom_y.htm:1: an administrator page must start with {ssi permission domain}"),
        ]
        for what, files, fault in cases:
            with self.subTest(what):
                code, output = run_check({**CLEAN_SET, **files})
                self.assertEqual(code, 1, output)
                self.assertEqual(output.splitlines(), fault if isinstance(fault, list) else [fault])


if __name__ == "__main__":
    unittest.main()
