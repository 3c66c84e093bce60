"""The first and last entries of a ctest run.

start: removes the network namespaces that killed tests of earlier runs left
behind, makes the scratch folders the entries run in (listed one a line in
the file --folders names) and notes the checkout's state.
end: removes the namespaces this run's killed tests left behind, and fails
when the run changed the checkout: a file a test wrote, changed or removed
under the source tree. The state compared is `git status` with a digest of
every file it lists, so that changes the developer had made before the run
are not a test's doing; without a state from the start (the first entry was
left out) the checkout must be clean. Without git or a .git the check is
skipped with a message."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_namespaces  # noqa: E402

SKIPPED = 77


def source_state(source):
    """git status of the checkout with a digest of each file it lists, as
    lines; None where there is no git or no repository."""
    git = shutil.which("git")
    if git is None or not os.path.exists(os.path.join(source, ".git")):
        return None
    listed = subprocess.run([git, "-C", source, "status", "--porcelain=v1", "-z", "--untracked-files=all",
                             "--ignore-submodules"], capture_output=True)
    if listed.returncode != 0:
        return None
    entries = [entry for entry in listed.stdout.decode(errors="replace").split("\0") if entry]
    lines = []
    for entry in entries:
        path = os.path.join(source, entry[3:])
        digest = "-"
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        lines.append("%s %s" % (entry, digest))
    return sorted(lines)


def report_namespaces():
    for name in test_namespaces.remove_stale_namespaces():
        print("removed the namespace %s left by a test that ended without removing it" % name)


def start(arguments):
    report_namespaces()
    if arguments.folders:
        with open(arguments.folders, encoding="utf-8") as f:
            for folder in f.read().splitlines():
                if folder:
                    os.makedirs(folder, exist_ok=True)
    state = source_state(arguments.source)
    if state is None:
        if os.path.exists(arguments.state):
            os.remove(arguments.state)
        print("no git repository at %s: the checkout is not compared after the run" % arguments.source)
        return 0
    with open(arguments.state, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in state))
    return 0


def end(arguments):
    report_namespaces()
    after = source_state(arguments.source)
    if after is None:
        print("no git repository at %s: the checkout is not compared" % arguments.source)
        return SKIPPED
    try:
        with open(arguments.state, encoding="utf-8") as f:
            before = f.read().splitlines()
        os.remove(arguments.state)
    except FileNotFoundError:
        before = []
    if after == before:
        return 0
    print("the test run changed the checkout %s:" % arguments.source)
    for line in sorted(set(after) - set(before)):
        print("  now:    " + line)
    for line in sorted(set(before) - set(after)):
        print("  before: " + line)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=("start", "end"))
    parser.add_argument("--source", required=True, help="the checkout the tests come from")
    parser.add_argument("--state", required=True, help="where start notes the checkout's state for end")
    parser.add_argument("--folders", help="a file naming the scratch folders to make, one a line")
    arguments = parser.parse_args()
    return start(arguments) if arguments.mode == "start" else end(arguments)


if __name__ == "__main__":
    sys.exit(main())
