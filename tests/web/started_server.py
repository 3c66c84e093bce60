"""vantrel started for the web tests of this folder: a network namespace of
the test's own with only loopback up (the test runs itself again inside it),
a working directory under a temporary folder, the server in the foreground
with its log in a file, waits for conditions with a bound, and the rule that
a missing peer skips locally (exit status 77) but fails in CI."""
import base64
import hashlib
import html
import http.client
import io
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_namespaces  # noqa: E402

SKIPPED = 77


def in_ci():
    return bool(os.environ.get("CI"))


def missing_peer(message):
    """Ends the test for want of a peer or of the rights a namespace needs."""
    print(("FAILED: " if in_ci() else "SKIPPED: ") + message, flush=True)
    sys.exit(1 if in_ci() else SKIPPED)


# What a sanitizer build (scripts/test-sanitized sets VANTREL_SANITIZED) adds
# to the server's memory: shadow memory and redzones for every byte it
# holds, and the quarantine of freed blocks, which that script sets to 16 MB.
SANITIZER_MEMORY_FACTOR = 2
SANITIZER_QUARANTINE_BYTES = 16 * 1024 * 1024


def memory_bound(limit):
    """A bound on the server's memory growth for this build: the limit, or
    under a sanitizer build the limit scaled by what the sanitizer keeps
    beside every byte and raised by its quarantine, never dropped."""
    if not os.environ.get("VANTREL_SANITIZED"):
        return limit
    return limit * SANITIZER_MEMORY_FACTOR + SANITIZER_QUARANTINE_BYTES


def wait_until(holds, seconds, step=0.05):
    """Asks until the condition holds or the bound has passed."""
    deadline = time.monotonic() + seconds
    while True:
        if holds():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def run_inside_namespace(tag):
    """Runs this script again inside a namespace made for it, with the same
    arguments and "--inside"; returns its exit status. The namespace is
    removed however the run ends."""
    if os.geteuid() != 0 or shutil.which("ip") is None and not os.path.exists("/usr/sbin/ip"):
        missing_peer("a network namespace needs root and ip")
    ip = shutil.which("ip") or "/usr/sbin/ip"
    name = "vantrel-%s-%d" % (tag, os.getpid())
    test_namespaces.remove_stale_namespaces()
    subprocess.run([ip, "netns", "delete", name], stderr=subprocess.DEVNULL)
    if subprocess.run([ip, "netns", "add", name]).returncode != 0:
        missing_peer("could not make the network namespace " + name)
    try:
        subprocess.run([ip, "-n", name, "link", "set", "lo", "up"], check=True)
        command = [ip, "netns", "exec", name, sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:] + \
            ["--inside"]
        return subprocess.run(command).returncode
    finally:
        subprocess.run([ip, "netns", "delete", name], stderr=subprocess.DEVNULL)


def web_request(host, method, path, who=None, body=None, content_type="application/json", cookie=None):
    """(status, body text) of one request to the web port, with HTTP Basic
    credentials (who: a (name, password) pair) or a session cookie."""
    status, answer = web_exchange(host, method, path, who, body, content_type, cookie)
    return status, answer.decode("utf-8", "replace")


def web_exchange(host, method, path, who=None, body=None, content_type="application/json", cookie=None):
    """web_request with the body's bytes as they came (a sound, an archive)."""
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
    headers = {"Host": host}
    if who:
        headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % who).encode()).decode()
    if cookie:
        headers["Cookie"] = cookie
    if body is not None:
        headers["Content-Type"] = content_type
    try:
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def tone_wav(frequency, seconds=0.2):
    """A mono 8000 Hz 16-bit PCM WAVE file of one tone, which the server
    plays."""
    frames = b"".join(int(8000 * math.sin(2 * math.pi * frequency * n / 8000)).to_bytes(2, "little", signed=True)
                      for n in range(int(8000 * seconds)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(frames)
    return out.getvalue()


def md5_hex(text):
    return hashlib.md5(text.encode()).hexdigest()


def add_row_columns(row_file, columns):
    """Adds column elements to a row file of a table folder."""
    with open(row_file, encoding="utf-8") as f:
        row = f.read()
    at = row.rindex("</row>")
    with open(row_file, "w", encoding="utf-8") as f:
        f.write(row[:at] + columns + row[at:])


def write_table_rows(directory, table, rows, first=1):
    """Writes the rows as first.xml, first+1.xml, ... of a table with its
    next index; the row numbers written."""
    folder = os.path.join(directory, table)
    os.makedirs(folder, exist_ok=True)
    for number, row in enumerate(rows, first):
        with open(os.path.join(folder, "%d.xml" % number), "w", encoding="utf-8") as f:
            f.write(row)
    with open(os.path.join(folder, "index.txt"), "w", encoding="utf-8") as f:
        f.write(str(first + len(rows)))
    return list(range(first, first + len(rows)))


def append_table_rows(directory, table, rows):
    """Adds the rows after those a table folder already has (its index
    names the next row); the row numbers written."""
    try:
        with open(os.path.join(directory, table, "index.txt"), encoding="utf-8") as f:
            first = int(f.read().strip() or 1)
    except FileNotFoundError:
        first = 1
    return write_table_rows(directory, table, rows, first)


def row_values(server, table, row):
    """The columns of a row file, in either of its stored forms: elements
    of XML text, or after "TLVB" a two-byte name length, the name, a
    four-byte big-endian value length and the value, per column."""
    path = os.path.join(server.directory, table, "%d.xml" % row)
    if not os.path.exists(path):
        return {}
    with open(path, "rb") as f:
        data = f.read()
    values = {}
    if data.startswith(b"TLVB"):
        at = 4
        while at + 2 <= len(data):
            name_length = int.from_bytes(data[at:at + 2], "big") & 0x7FFF
            name = data[at + 2:at + 2 + name_length].decode()
            at += 2 + name_length
            value_length = int.from_bytes(data[at:at + 4], "big")
            values[name] = data[at + 4:at + 4 + value_length].decode(errors="replace")
            at += 4 + value_length
        return values
    for name, value in re.findall(r"<([a-z_0-9]+)>([^<]*)</\1>", data.decode(errors="replace")):
        values[name] = html.unescape(value)
    return values


class started_server:
    """vantrel on a working directory of its own. settings: the elements of
    pbx.xml; builtin: the vantrel.dat the directory gets (none when None)."""

    def __init__(self, binary, folder, settings, builtin=None, http_port=80):
        self.binary = binary
        self.directory = os.path.join(folder, "pbx")
        self.log = os.path.join(folder, "log.txt")
        self.http_port = http_port
        os.makedirs(self.directory, exist_ok=True)
        if builtin:
            shutil.copyfile(builtin, os.path.join(self.directory, "vantrel.dat"))
        with open(os.path.join(self.directory, "pbx.xml"), "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config>' + settings + "</pbx-config>")
        self.process = None

    def copy_tables(self, source):
        """Copies the table folders of a test data set into the directory."""
        shutil.copytree(source, self.directory, dirs_exist_ok=True)

    def start(self):
        """True when the server logged that it runs and its web port listens;
        a restart waits for its own line, not the one of the start before."""
        started_before = self.log_text().count("The server is running") if os.path.exists(self.log) else 0
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([self.binary, "--no-daemon", "--dir", self.directory],
                                            stdout=log, stderr=log, start_new_session=True)
        return wait_until(lambda: self.process.poll() is None and
                          self.log_text().count("The server is running") > started_before and self.listening(), 30, 0.1)

    def listening(self):
        with socket.socket() as probe:
            probe.settimeout(1)
            return probe.connect_ex(("127.0.0.1", self.http_port)) == 0

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def get(self, path, cookie=None, host=None):
        """(status, headers, body bytes) of a GET on the web port."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)
        headers = {}
        if cookie:
            headers["Cookie"] = cookie
        if host:
            headers["Host"] = host
        try:
            connection.request("GET", path, headers=headers)
            answer = connection.getresponse()
            return answer.status, dict(answer.getheaders()), answer.read()
        finally:
            connection.close()

    def log_in(self, account, password, host=None):
        """Logs in through the login form as a browser would; the session
        cookie ("session=...") and the landing page's path."""
        status, headers, _ = self.get("/welcome.htm", host=host)
        visitor = headers.get("Set-Cookie", "").split(";")[0]
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=30)
        body = "login_account=%s&login_password=%s" % (account, password)
        fields = {"Cookie": visitor, "Content-Type": "application/x-www-form-urlencoded"}
        if host:
            fields["Host"] = host
        try:
            connection.request("POST", "/login.htm", body=body, headers=fields)
            answer = connection.getresponse()
            answer.read()
            cookie = (answer.getheader("Set-Cookie") or "").split(";")[0]
            return cookie, answer.getheader("Location") or ""
        finally:
            connection.close()


def sanitized_main(arguments, missing, tag, run):
    """The main of a test against a sanitizer build named by --vantrel: a
    skip (or a failure in CI) saying what is missing without one, else the
    run as namespaced_main makes it."""
    if not arguments.vantrel or not os.path.exists(arguments.vantrel):
        missing_peer(missing)
    return namespaced_main(arguments, tag, run)


def namespaced_main(arguments, tag, run):
    """run(arguments) inside a namespace of its own (the script runs itself
    again there, with --inside); each fault it returns is printed, and any
    fails the test."""
    if not arguments.inside:
        return run_inside_namespace(tag)
    faults = run(arguments)
    for fault in faults:
        print("FAULT " + fault)
    return 1 if faults else 0


def temporary_folder(under):
    """A folder of this run under the given one (made when missing)."""
    os.makedirs(under, exist_ok=True)
    return tempfile.mkdtemp(prefix="run-", dir=under)


def run_hostile_table(arguments, tag, settings, prepare, cases):
    """Runs a table of hostile cases against one server started on the
    test data's two extensions: prepare(server) before the start, then each
    case (name, function(server) -> (fault or None, figures)). The faults."""
    folder = tempfile.mkdtemp(prefix="vantrel-%s-" % tag)
    faults = []
    try:
        server = started_server(arguments.vantrel, folder, settings, getattr(arguments, "builtin", None))
        server.copy_tables(os.path.join(arguments.data, "two_extensions"))
        prepare(server)
        if not server.start():
            print(server.log_text())
            return ["the server did not start"]
        try:
            for name, case in cases:
                fault, figures = case(server)
                print("%-15s %s: %s" % (name, "FAULT " + fault if fault else "ok", figures), flush=True)
                if fault:
                    faults.append("%s: %s" % (name, fault))
            if faults:
                print(server.log_text()[-20000:])
        finally:
            server.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return faults


def hostile_main(tag, run_cases):
    """The command line of a hostile table: --vantrel, --data and, for the
    tables that open pages, --builtin (the built-in web files); reruns
    itself inside a namespace of its own; exit status 1 when a case found a
    fault."""
    import argparse
    parser = argparse.ArgumentParser()
    for name in ("--vantrel", "--data"):
        parser.add_argument(name, required=True)
    parser.add_argument("--builtin")
    parser.add_argument("--inside", action="store_true")
    arguments = parser.parse_args()
    return namespaced_main(arguments, tag, run_cases)
