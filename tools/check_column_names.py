#!/usr/bin/env python3
"""Counts the column names written as text outside db/.

Every table and its columns are declared once, in db/table_list.h; code names
a column by its table's enum (users_col::domain), which the compiler checks.
A column name written as a string and handed to a table is checked by nothing:
a misspelt one reads as empty and writes nowhere. This counts, in every C++
source outside db/ and its tests (production and tests), which test the
by-name access itself:
  - a string literal naming a column of a global table, in a column place of a
    call on that table (get, set, find, select, ...), directly or through a
    str constant of the same file;
  - such a literal as the column of an {"column", value} pair handed with a
    global table to a row helper (add_row, put_row);
  - has_column with a literal (a column the code knows is declared or not);
  - find_table with a literal table name (the typed global is the way), and a
    literal column name in a call on what find_table gives.
Names that come from outside (forms, the SOAP API, template keywords, imports)
reach the tables as values, never as literals, so they are not counted.
Prints each place and the total; exits 1 when the total is not 0.
usage: check_column_names.py [source root]"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
METHODS = {'get': 'second', 'set': 'second', 'find': 'even', 'select': 'even', 'first_where': 'even',
           'last_where': 'even', 'count': 'even', 'remove_where': 'even', 'select_not': 'first',
           'exists_prefix': 'even', 'next_where': 'after_first', 'previous_where': 'after_first',
           'changes': 'first'}
SKIPPED = ('db/', 'build', '.git/', 'tools/', 'docs/')


def table_columns(root):
    text = open(os.path.join(root, 'db', 'table_list.h')).read()
    columns = {}
    for macro, body in re.findall(r'#define (VANTREL_\w+_COLUMNS)\(C\)((?:[^\n]*\\\n)*[^\n]*)', text):
        columns[macro] = re.findall(r'C\(\w+, "([^"]*)", \w+(?:, \w+, \w+)?\)', body)
    tables = {}
    for global_name, macro in re.findall(r'T\((\w+), [^)]*?(VANTREL_\w+_COLUMNS)\)', text):
        tables[global_name] = set(columns[macro])
    return tables


def arguments(text, i):
    """The spans of the arguments of the call whose '(' is just before i."""
    depth, start, j, spans = 0, i, i, []
    while j < len(text):
        ch = text[j]
        if ch in '"\'':
            j += 1
            while j < len(text) and text[j] != ch:
                j += 2 if text[j] == '\\' else 1
        elif ch in '([{':
            depth += 1
        elif ch in ')]}':
            if depth == 0:
                if text[start:j].strip():
                    spans.append(text[start:j].strip())
                return spans
            depth -= 1
        elif ch == ',' and depth == 0:
            spans.append(text[start:j].strip())
            start = j + 1
        j += 1
    return spans


def column_places(method, n):
    kind = METHODS[method]
    if kind == 'second':
        return [1] if n > 1 else []
    if kind == 'first':
        return [0] if n else []
    if kind == 'after_first':
        return list(range(1, n))
    return [k for k in range(0, n, 2) if k + 1 < n]


LITERAL = re.compile(r'^(?:str\(\s*)?"([^"\\]*)"\s*\)?$')
CONSTANT = re.compile(r'(?:static\s+)?const\s+str\s+(\w+)\s*(?:\(\s*"([^"\\]*)"\s*\)|=\s*"([^"\\]*)"|\{\s*"([^"\\]*)"\s*\})')


def check_file(path, text, tables, found):
    constants = {m.group(1): m.group(2) or m.group(3) or m.group(4) or '' for m in CONSTANT.finditer(text)}
    names = '|'.join(sorted(tables, key=len, reverse=True))
    line = lambda pos: text.count('\n', 0, pos) + 1
    for m in re.finditer(r'(?<![\w.>:])(%s)\s*\.\s*(%s)\s*\(' % (names, '|'.join(METHODS)), text):
        table, method = m.group(1), m.group(2)
        args = arguments(text, m.end())
        for k in column_places(method, len(args)):
            literal = LITERAL.match(args[k])
            name = literal.group(1) if literal else constants.get(args[k])
            if name is not None and name in tables[table]:
                found.append('%s:%d: %s.%s names column "%s" as text' % (path, line(m.start()), table, method, name))
    for m in re.finditer(r'(?<![\w.>:])(?:add_row|put_row)\s*\(\s*(%s)\s*,' % names, text):
        for arg in arguments(text, text.index('(', m.start()) + 1)[1:]:
            for name in re.findall(r'\{\s*"([^"\\]*)"\s*,', arg):
                if name in tables[m.group(1)]:
                    found.append('%s:%d: a row of %s names column "%s" as text' % (path, line(m.start()), m.group(1), name))
    for m in re.finditer(r'\bhas_column\s*\(\s*(?:str\(\s*)?"', text):
        found.append('%s:%d: has_column of a literal' % (path, line(m.start())))
    for m in re.finditer(r'\bfind_table\s*\(\s*(?:str\(\s*)?"([^"\\]*)"', text):
        found.append('%s:%d: find_table("%s") instead of the typed table' % (path, line(m.start()), m.group(1)))
    for m in re.finditer(r'\bfind_table\s*\(', text):
        rest = text[m.end():m.end() + 400]
        call = re.match(r'[^;]*?\)\s*\.\s*(%s)\s*\(' % '|'.join(METHODS), rest)
        if not call:
            continue
        args = arguments(text, m.end() + call.end())
        all_columns = set().union(*tables.values())
        for k in column_places(call.group(1), len(args)):
            literal = LITERAL.match(args[k])
            if literal and literal.group(1) in all_columns:
                found.append('%s:%d: find_table(...).%s names column "%s" as text'
                             % (path, line(m.start()), call.group(1), literal.group(1)))


def main():
    tables = table_columns(ROOT)
    found = []
    for folder, dirs, files in os.walk(ROOT):
        relative = os.path.relpath(folder, ROOT)
        dirs[:] = [d for d in dirs if not (relative == '.' and (d + '/').startswith(SKIPPED))
                   and not (relative == 'tests' and d == 'db')]
        for name in files:
            if name.endswith(('.cpp', '.h')):
                path = os.path.join(folder, name)
                check_file(os.path.relpath(path, ROOT), open(path, errors='replace').read(), tables, found)
    for place in sorted(found):
        print(place)
    print('%d column names written as text outside db/' % len(found))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
