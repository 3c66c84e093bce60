#!/usr/bin/env python3
"""The form dispatcher's action keys as the pages must use them.

web/forms/form_dispatcher.cpp lists every key in its table `action_keys`,
each with its view_only flag: a view-only key only chooses what the page
shows and a link may carry it; every other key changes stored state, and
the dispatcher takes it only from a POST carrying the session's token. A
link (or a script that navigates) whose query carries a changing key is
therefore a control that does nothing. The web files check and the page
walk both read the keys from here.
"""
import os
import re
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DISPATCHER = os.path.join(ROOT, "web", "forms", "form_dispatcher.cpp")

TABLE = re.compile(r"const\s+action_key\s+action_keys\s*\[\s*\]\s*=\s*\{(.*?)\n\};", re.S)
ENTRY = re.compile(r'\{\s*"([^"]+)"\s*,\s*ft::(\w+)\s*,\s*gt::(\w+)\s*,\s*(true|false)\s*,')


def read_action_keys(path=DISPATCHER):
    """{key: view_only} in the table's order; raises ValueError when the
    table cannot be found or holds no key, so a changed table is noticed
    instead of checking against nothing."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    table = TABLE.search(text)
    if not table:
        raise ValueError(f"{path}: no table action_keys")
    # Comments may sit between the entries; they hold no entry.
    body = re.sub(r"//[^\n]*", "", table.group(1))
    keys = {}
    for key, _, _, view_only in ENTRY.findall(body):
        keys.setdefault(key, view_only == "true")
    if not keys:
        raise ValueError(f"{path}: the table action_keys holds no key")
    return keys


def changing_keys(path=DISPATCHER):
    return {key for key, view_only in read_action_keys(path).items() if not view_only}


def query_names(url):
    """The parameter names of a URL's query (HTML's "&amp;" taken as "&"),
    with the ".x" and ".y" an image button adds taken off, as the dispatcher
    counts them for the named keys."""
    if "?" not in url:
        return []
    query = url.split("?", 1)[1].split("#", 1)[0].replace("&amp;", "&")
    names = []
    for part in re.split(r"[&;]", query):
        name = urllib.parse.unquote_plus(part.split("=", 1)[0]).strip()
        if name.endswith((".x", ".y")):
            name = name[:-2]
        if name:
            names.append(name)
    return names


def changing_keys_in(url, changing):
    """The changing keys a URL's query carries, in their order there."""
    found = []
    for name in query_names(url):
        if name in changing and name not in found:
            found.append(name)
    return found
