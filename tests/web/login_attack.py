#!/usr/bin/env python3
"""The system administrator's password guessed at the sign-in form from 40
addresses without pause while the real administrator signs in from an
address of his own, on a server with the default guard settings. The server
runs in a network namespace of the test's own; the 40 guessers are loopback
addresses 127.0.2.1 to 127.0.2.40 added to its lo, three connections each.

Expected: no guess gets in, nor the right password from a guesser's address
at the attack's end; the administrator is let in at every try from his
address, and at once from a trusted address (pw_trusted, loopback by
default); the access page lists the account's hold and the guessers' with
seconds left. Prints the figures: the attempts each guesser had answered
per minute, in total, and the administrator's time to sign in. Exit status
0 when every expectation holds, 1 otherwise, 77 when a peer is missing
outside CI."""

import http.client
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import started_server  # noqa: E402

ADMIN = "admin"
PASSWORD = "admin-pw-9"
GUESSERS = 40
CONNECTIONS = 3
OWNER = "127.0.2.100"  # the real administrator, never guesses
TRUSTED = "127.0.0.1"  # in pw_trusted by default
ATTACK_SECONDS = 75
# The administrator's tries, in seconds after the attack began.
OWNER_TRIES = (8, 25, 45, 65)


def sign_in(source, port, password):
    """(landing page or "", seconds the sign-in took, session cookie)."""
    started = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    try:
        connection.request("GET", "/welcome.htm", headers={"Host": "localhost"})
        answer = connection.getresponse()
        answer.read()
        visitor = (answer.getheader("Set-Cookie") or "").split(";")[0]
    finally:
        connection.close()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(source, 0))
    try:
        connection.request("POST", "/login.htm", body="login_account=%s&login_password=%s" % (ADMIN, password),
                           headers={"Host": "localhost", "Cookie": visitor,
                                    "Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse()
        answer.read()
        cookie = (answer.getheader("Set-Cookie") or "").split(";")[0]
        return answer.getheader("Location") or "", time.monotonic() - started, cookie
    finally:
        connection.close()


def page(port, path, cookie):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(TRUSTED, 0))
    try:
        connection.request("GET", path, headers={"Host": "localhost", "Cookie": cookie})
        answer = connection.getresponse()
        return answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def inside(arguments):
    ip = "/usr/sbin/ip" if os.path.exists("/usr/sbin/ip") else "ip"
    for n in list(range(1, GUESSERS + 1)) + [100]:
        subprocess.run([ip, "addr", "add", "127.0.2.%d/32" % n, "dev", "lo"], check=True)
    folder = tempfile.mkdtemp(prefix="vantrel-attack-")
    settings = "<pw_pass>%s</pw_pass>" % started_server.md5_hex(PASSWORD)
    server = started_server.started_server(arguments.vantrel, folder, settings, arguments.builtin)
    server.copy_tables(os.path.join(arguments.data, "two_extensions"))
    if not server.start():
        print(server.log_text())
        return ["the server did not start"]
    port = server.http_port
    faults = []
    answered = {n: [] for n in range(1, GUESSERS + 1)}  # seconds after the start of each answer
    admitted = []
    lock = threading.Lock()
    started = time.monotonic()
    stop = threading.Event()

    def guesser(n, c):
        source = "127.0.2.%d" % n
        count = 0
        while not stop.is_set():
            count += 1
            try:
                landing, _, _ = sign_in(source, port, "guess-%d-%d-%d" % (n, c, count))
            except OSError:
                continue
            with lock:
                answered[n].append(time.monotonic() - started)
                if landing:
                    admitted.append((source, landing))

    try:
        threads = [threading.Thread(target=guesser, args=(n, c))
                   for n in range(1, GUESSERS + 1) for c in range(CONNECTIONS)]
        for thread in threads:
            thread.start()
        owner_times = []
        for at in OWNER_TRIES:
            time.sleep(max(0.0, started + at - time.monotonic()))
            landing, seconds, _ = sign_in(OWNER, port, PASSWORD)
            owner_times.append(seconds)
            print("administrator from %s at %d s: %s after %.1f s" % (
                OWNER, at, landing or "refused", seconds), flush=True)
            if landing != "/reg_index.htm":
                faults.append("the administrator was refused at %d s of the attack" % at)
        landing, trusted_seconds, cookie = sign_in(TRUSTED, port, PASSWORD)
        print("administrator from the trusted %s: %s after %.1f s" % (TRUSTED, landing or "refused", trusted_seconds))
        if landing != "/reg_index.htm":
            faults.append("the administrator was refused at a trusted address")
        # The holds as the administrators' access page lists them, during
        # the attack.
        listed = page(port, "/reg_access.htm", cookie)
        body = re.search(r'<table class="list" id="holds_table".*?<tbody>(.*?)</tbody>', listed, re.S)
        rows = re.findall(r"<tr><td>([^<]*)</td><td>([^<]*)</td><td>(\d+)</td></tr>", body.group(1) if body else "")
        accounts = [row for row in rows if row[1] == "admin@"]
        sources = [row for row in rows if row[1].startswith("127.0.2.")]
        print("holds listed: %d of the account, %d of guessers' addresses" % (len(accounts), len(sources)))
        if len(accounts) != 1 or not sources:
            faults.append("the access page listed %s" % rows)
        if any(row[1] == OWNER for row in rows):
            faults.append("the administrator's own address was held")
        # Had a guesser hit on the password while the account is held, it
        # would not have got in.
        if accounts and int(accounts[0][2]) >= 10:
            lucky = []

            def try_right(n):
                if sign_in("127.0.2.%d" % n, port, PASSWORD)[0]:
                    with lock:
                        lucky.append(n)

            tries = [threading.Thread(target=try_right, args=(n,)) for n in range(1, GUESSERS + 1)]
            for thread in tries:
                thread.start()
            for thread in tries:
                thread.join(60)
            print("right password from the %d guessers' addresses: %d let in" % (GUESSERS, len(lucky)))
            if lucky:
                faults.append("the right password got in from guessers' addresses %s" % lucky)
        time.sleep(max(0.0, started + ATTACK_SECONDS - time.monotonic()))
        stop.set()
        elapsed = time.monotonic() - started
        for thread in threads:
            thread.join(90)
        minutes = elapsed / 60
        total = sum(len(v) for v in answered.values())
        per_source = [len(v) / minutes for v in answered.values()]
        print("attack: %d answered attempts from %d addresses in %.0f s: %.1f a minute in total, "
              "%.1f to %.1f a minute per address" % (total, GUESSERS, elapsed, total / minutes,
                                                      min(per_source), max(per_source)))
        print("administrator's sign-in during the attack: %s s; from the trusted address %.1f s" % (
            ", ".join("%.1f" % s for s in owner_times), trusted_seconds))
        if admitted:
            faults.append("guesses were let in: %s" % admitted[:5])
    finally:
        stop.set()
        server.stop()
    if faults:
        print(server.log_text()[-20000:])
    else:
        started_server.shutil.rmtree(folder, ignore_errors=True)
    return faults


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("attack", inside))
