"""The network namespaces tests make are named vantrel-<tag>-<pid>, the pid
that of the test process that removes it at its end. A test killed on its
time-out never reaches that end, so the namespace stays behind; the next
test that makes one, and ctest's first and last entries, remove those whose
process is gone. A namespace whose process still lives is another test's,
running now, and stays."""
import os
import re
import shutil
import subprocess

NAMESPACE_FOLDER = "/var/run/netns"
_TEST_NAME = re.compile(r"^vantrel-.+-([0-9]+)$")


def owner_pid(name):
    """The pid a test namespace's name ends in; None for other names."""
    match = _TEST_NAME.match(name)
    return int(match.group(1)) if match else None


def process_alive(pid):
    return pid > 0 and os.path.exists("/proc/%d" % pid)


def stale_namespaces(folder=NAMESPACE_FOLDER):
    """The test namespaces whose process is gone, sorted."""
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    stale = []
    for name in names:
        pid = owner_pid(name)
        if pid is not None and not process_alive(pid):
            stale.append(name)
    return sorted(stale)


def remove_stale_namespaces(folder=NAMESPACE_FOLDER):
    """Removes the test namespaces whose process is gone; the names removed."""
    ip = shutil.which("ip") or "/usr/sbin/ip"
    removed = []
    for name in stale_namespaces(folder):
        if subprocess.run([ip, "netns", "delete", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            removed.append(name)
    return removed
