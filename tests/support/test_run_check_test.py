#!/usr/bin/env python3
"""The first and last entries of a ctest run against a checkout of the
test's own: a file a test writes, changes or removes fails the end, changes
made before the run do not, a folder without git is skipped; and each entry
removes the namespaces of ended test processes while keeping those of
running ones."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "test_run_check.py")
sys.path.insert(0, HERE)
import test_namespaces  # noqa: E402


def git(folder, *arguments):
    subprocess.run(["git", "-C", folder] + list(arguments), check=True, capture_output=True)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def check(mode, source, state, folders=None):
    command = [sys.executable, CHECK, mode, "--source", source, "--state", state]
    if folders:
        command += ["--folders", folders]
    return subprocess.run(command, capture_output=True, text=True)


class source_tree(unittest.TestCase):
    def setUp(self):
        if shutil.which("git") is None:
            self.skipTest("git is not installed")
        self.folder = tempfile.mkdtemp()
        self.source = os.path.join(self.folder, "source")
        self.state = os.path.join(self.folder, "state.txt")
        write(os.path.join(self.source, "tests", "data", "kept.txt"), "kept\n")
        write(os.path.join(self.source, "notes.txt"), "notes\n")
        git(self.source, "init", "-q")
        git(self.source, "add", ".")
        git(self.source, "-c", "user.name=t", "-c", "user.email=t@example.test", "commit", "-q", "-m", "c")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_what_the_run_changed_fails_the_end(self):
        # (what the developer changed before the run, what the run did,
        # whether the end passes, a path the failure names)
        kept = os.path.join("tests", "data", "kept.txt")
        cases = [
            (None, None, True, None),
            (None, lambda s: write(os.path.join(s, "tests", "users", "index.txt"), "2"), False,
             "tests/users/index.txt"),
            (None, lambda s: write(os.path.join(s, "tests", "pbx.xml"), "<pbx/>"), False, "tests/pbx.xml"),
            (None, lambda s: write(os.path.join(s, kept), "rewritten\n"), False, "tests/data/kept.txt"),
            (None, lambda s: os.remove(os.path.join(s, kept)), False, "tests/data/kept.txt"),
            # The developer's own edits and new files are not the run's doing...
            (lambda s: (write(os.path.join(s, "notes.txt"), "edited\n"), write(os.path.join(s, "new.cpp"), "x")),
             None, True, None),
            # ...but a test changing such a file again is.
            (lambda s: write(os.path.join(s, "notes.txt"), "edited\n"),
             lambda s: write(os.path.join(s, "notes.txt"), "edited by a test\n"), False, "notes.txt"),
        ]
        for before, during, passes, named in cases:
            with self.subTest(named=named, passes=passes):
                git(self.source, "reset", "-q", "--hard")
                git(self.source, "clean", "-q", "-fdx")
                if before:
                    before(self.source)
                self.assertEqual(check("start", self.source, self.state).returncode, 0)
                if during:
                    during(self.source)
                end = check("end", self.source, self.state)
                self.assertEqual(end.returncode, 0 if passes else 1, end.stdout)
                if named:
                    self.assertIn(named, end.stdout)
                self.assertFalse(os.path.exists(self.state))

    def test_without_a_start_the_checkout_must_be_clean(self):
        self.assertEqual(check("end", self.source, self.state).returncode, 0)
        write(os.path.join(self.source, "favicon.ico"), "icon")
        end = check("end", self.source, self.state)
        self.assertEqual(end.returncode, 1)
        self.assertIn("favicon.ico", end.stdout)

    def test_a_folder_without_git_is_skipped_with_a_message(self):
        plain = os.path.join(self.folder, "plain")
        os.makedirs(plain)
        self.assertEqual(check("start", plain, self.state).returncode, 0)
        end = check("end", plain, self.state)
        self.assertEqual(end.returncode, 77)
        self.assertIn("no git repository", end.stdout)

    def test_the_start_makes_the_scratch_folders(self):
        listed = [os.path.join(self.folder, "scratch", name) for name in ("core_xml", "wiring.call_test")]
        folders = os.path.join(self.folder, "folders.txt")
        write(folders, "\n".join(listed) + "\n")
        self.assertEqual(check("start", self.source, self.state, folders).returncode, 0)
        for folder in listed:
            self.assertTrue(os.path.isdir(folder), folder)


class namespaces(unittest.TestCase):
    def test_the_owner_is_the_pid_a_test_name_ends_in(self):
        for name, owner in (("vantrel-walk-20464", 20464), ("vantrel-sip-3-1234", 1234), ("vantrel-walk", None),
                            ("vantrel-walk-12x", None), ("other-walk-20464", None)):
            self.assertEqual(test_namespaces.owner_pid(name), owner, name)

    def test_only_namespaces_of_ended_processes_are_stale(self):
        # Names in a folder of the test's own, where no other test's sweep
        # can take one away first.
        running = subprocess.Popen(["sleep", "600"])
        ended_process = subprocess.Popen(["true"])
        ended_process.wait()
        try:
            with tempfile.TemporaryDirectory() as folder:
                names = {"vantrel-walk-%d" % ended_process.pid: True, "vantrel-sip-3-%d" % ended_process.pid: True,
                         "vantrel-walk-%d" % running.pid: False, "vantrel-walk-foreign": False,
                         "other-walk-%d" % ended_process.pid: False}
                for name in names:
                    open(os.path.join(folder, name), "w").close()
                self.assertEqual(test_namespaces.stale_namespaces(folder),
                                 sorted(name for name, stale in names.items() if stale))
        finally:
            running.kill()
            running.wait()

    def test_the_start_and_the_end_remove_those_of_ended_tests(self):
        if os.geteuid() != 0 or shutil.which("ip") is None and not os.path.exists("/usr/sbin/ip"):
            if os.environ.get("CI"):
                self.fail("network namespaces need root and ip")
            self.skipTest("network namespaces need root and ip")
        ip = shutil.which("ip") or "/usr/sbin/ip"
        running = subprocess.Popen(["sleep", "600"])
        made = []
        try:
            kept = "vantrel-sweep-%d" % running.pid
            foreign = "vantrel-sweep-foreign"
            for name in (kept, foreign):
                made.append(name)
                subprocess.run([ip, "netns", "add", name], check=True)
            with tempfile.TemporaryDirectory() as folder:
                plain = os.path.join(folder, "plain")
                os.makedirs(plain)
                for mode in ("start", "end"):
                    ended_process = subprocess.Popen(["true"])
                    ended_process.wait()
                    ended = "vantrel-sweep-%d" % ended_process.pid
                    made.append(ended)
                    subprocess.run([ip, "netns", "add", ended], check=True)
                    run = check(mode, plain, os.path.join(folder, "state.txt"))
                    self.assertEqual(run.returncode, 0 if mode == "start" else 77, run.stdout)
                    # Another test's sweep, running at the same time, may
                    # have taken it first; either way it is gone.
                    present = os.listdir(test_namespaces.NAMESPACE_FOLDER)
                    self.assertNotIn(ended, present, mode)
                    self.assertIn(kept, present, mode)
                    self.assertIn(foreign, present, mode)
        finally:
            running.kill()
            running.wait()
            for name in made:
                subprocess.run([ip, "netns", "delete", name], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    unittest.main()
