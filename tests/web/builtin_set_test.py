#!/usr/bin/python3
"""The built-in set test finds what it must: served from a vantrel.dat
packed from the shipped files, a set whose style sheet, login page and
administrator template were changed after packing is reported file by file
(the changed bytes, the changed text of the template), and the unchanged
set passes.

Usage: builtin_set_test.py --vantrel BINARY --packer PACK_WEB_FILES --data TEST_DATA --files WEB_FILES
Exit status 0 when every expectation held, 77 when the namespace cannot be
made (outside CI), 1 otherwise.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The scripts of this folder import each other; no run leaves compiled
# copies in the checkout.
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)

import builtin_set  # noqa: E402
import started_server  # noqa: E402


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def expectations(arguments, folder):
    container = os.path.join(folder, "vantrel.dat")
    subprocess.run([arguments.packer, container, arguments.files], check=True, stdout=subprocess.DEVNULL)
    failed = []
    faults = builtin_set.served_set(argparse.Namespace(vantrel=arguments.vantrel, builtin=container,
                                                       data=arguments.data, files=arguments.files))
    if faults:
        failed.append("the unchanged set is reported: %s" % faults)

    changed = os.path.join(folder, "changed")
    shutil.copytree(arguments.files, changed)
    append(os.path.join(changed, "css", "vantrel.css"), "/* changed */\n")
    append(os.path.join(changed, "welcome.htm"), "<!-- changed -->\n")
    append(os.path.join(changed, "reg_index.htm"), "<p>changed after packing</p>\n")
    faults = builtin_set.served_set(argparse.Namespace(vantrel=arguments.vantrel, builtin=container,
                                                       data=arguments.data, files=changed))
    named = sorted(fault.split(":")[0] for fault in faults)
    if named != ["css/vantrel.css", "reg_index.htm", "welcome.htm"]:
        failed.append("the changed set is reported as %s" % faults)
    elif not any("changed after packing" in fault for fault in faults):
        failed.append("the template's fault does not name its text: %s" % faults)
    return failed


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--packer", "--data", "--files"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        return started_server.run_inside_namespace("settest")
    folder = tempfile.mkdtemp(prefix="vantrel-set-test-")
    try:
        failed = expectations(arguments, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failed:
        print("FAILED: " + failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
