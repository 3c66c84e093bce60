#!/usr/bin/python3
"""The walk's detectors find what they must: on a fixture page with a
missing style sheet and picture, a picture from a port nobody listens on, a
script that throws, an unclosed dictionary text and a dictionary entry
nobody wrote, the walk's window reports the 404 answers, the failed load,
the console error and the leftover marker, and the server's log the
dictionary miss; a sound fixture page, opened in the same session, reports
nothing.

Usage: admin_walk_test.py --vantrel BINARY --packer PACK_WEB_FILES --files WEB_FILES
                          --fixtures WALK_FIXTURES --out SCREENSHOT_FOLDER
Exit status 0 when every expectation held, 77 when a peer is missing
(outside CI), 1 otherwise.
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

import admin_walk  # noqa: E402
import started_server  # noqa: E402


def expectations(arguments, folder):
    """The expectations that did not hold."""
    container = os.path.join(folder, "fixtures.dat")
    subprocess.run([arguments.packer, container, arguments.files, arguments.fixtures], check=True,
                   stdout=subprocess.DEVNULL)
    server = admin_walk.started(admin_walk.fresh_server(arguments, os.path.join(folder, "server"), container))
    failed = []
    walk = None
    try:
        os.makedirs(arguments.out, exist_ok=True)
        walk = admin_walk.browser_walk("desktop", "http://127.0.0.1", arguments.out, "MAP walk.test 127.0.0.1")
        walk.sign_in("admin", admin_walk.ADMIN[0], admin_walk.ADMIN[1], "welcome.htm")
        walk.faults.clear()

        walk.open("reg_sound.htm", "fixture")
        if walk.faults:
            failed.append("the sound page reported %s" % walk.faults)
        walk.faults.clear()

        walk.open("reg_broken.htm", "fixture")
        faults = "\n".join(walk.faults)
        wanted = [
            ("the style sheet's 404", "css/missing.css answered 404"),
            ("the picture's 404", "img/missing.png answered 404"),
            ("the picture that cannot be loaded", "unreachable.png failed to load: net::ERR_CONNECTION_REFUSED"),
            ("the console error", "undefined_function"),
            ("the leftover marker", "'{lng' left in the page"),
            ("the link to a change", "the link 'reg_broken.htm?x=1&da=7' carries the changing action key da,"),
        ]
        for what, text in wanted:
            if text not in faults:
                failed.append("%s is not reported: %s" % (what, faults))
        if not started_server.wait_until(
                lambda: any("missing_entry" in line for line in admin_walk.dictionary_misses(server)), 10):
            failed.append("the dictionary miss is not in the log")
    finally:
        if walk:
            walk.close()
        server.stop()
    return failed


def main():
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--packer", "--files", "--fixtures", "--out"):
        parser.add_argument(name, required=True)
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    if not arguments.inside:
        admin_walk.require_browser()
        return started_server.run_inside_namespace("walktest")
    folder = tempfile.mkdtemp(prefix="vantrel-walk-test-")
    try:
        failed = expectations(arguments, folder)
    except admin_walk.walk_failed as error:
        failed = [str(error)]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failed:
        print("FAILED: " + failure)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
