#!/usr/bin/python3
"""How the started server frames request bodies, as a table of cases sent
over raw sockets in a namespace of the test's own, each with the answers it
got: a chunked body is one request (the "0" that ends it is never answered
as a request of its own), and every head that a proxy in front could frame
otherwise (both a coding and a length, a coding other than chunked or
before it, lengths that differ or cannot be read, a CR without LF that
one reader ends a line at and another does not, a chunk that is none) gets
one refusal and the connection ends, whatever was sent behind it. curl, a
real peer, signs in with a chunked form body; a stranger's chunked body over
its bound is refused like an announced one.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

WEB_PASS = "web40-Kx"
STRANGER_BODY = 65536
# A request another reader would find behind a body it framed otherwise.
SMUGGLED = b"GET /smuggled.htm HTTP/1.1\r\nHost: localhost\r\n\r\n"
ANSWER = re.compile(rb"(?:^|\n)HTTP/1\.[01] (\d{3}) ")


def prepare(server):
    started_server.add_row_columns(os.path.join(server.directory, "extensions", "1.xml"),
                                   "<web_pass>%s</web_pass>" % WEB_PASS)


def exchange(server, data, quiet_seconds=3.0, bound=20):
    """Sends the bytes on a fresh connection and reads until the server
    closes, or until nothing more came for quiet_seconds after something
    did (longer than the second a redirect is held back); (statuses of the
    answers, closed)."""
    with socket.create_connection(("127.0.0.1", server.http_port), timeout=bound) as peer:
        try:
            peer.sendall(data)
        except OSError:
            pass
        received = b""
        closed = False
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            peer.settimeout(quiet_seconds if received else max(0.1, deadline - time.monotonic()))
            try:
                piece = peer.recv(65536)
            except socket.timeout:
                break
            except OSError:
                closed = True
                break
            if not piece:
                closed = True
                break
            received += piece
    return [int(code) for code in ANSWER.findall(received)], closed


def chunked_head(path, extra=""):
    return ("POST %s HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "%sTransfer-Encoding: chunked\r\n\r\n" % (path, extra)).encode()


def framing_case(data, statuses, closes):
    """A case whose answers must be exactly the statuses given (an empty
    string for any single status), and the connection closed or kept."""
    def run(server):
        got, closed = exchange(server, data)
        figures = "answers %s, %s" % (got, "closed" if closed else "kept")
        if len(got) != len(statuses):
            return "%d answers instead of %d" % (len(got), len(statuses)), figures
        for want, have in zip(statuses, got):
            if want and want != have:
                return "answered %d instead of %d" % (have, want), figures
        if closes and not closed:
            return "the connection was kept", figures
        if not closes and closed:
            return "the connection was closed", figures
        return None, figures
    return run


def curl_signs_in(server):
    """curl posts the sign-in form as a chunked body: the session comes."""
    curl = shutil.which("curl")
    if curl is None:
        started_server.missing_peer("curl is not installed")
    _, headers, _ = server.get("/welcome.htm")
    visitor = headers.get("Set-Cookie", "").split(";")[0]
    result = subprocess.run(
        [curl, "-s", "-i", "--max-time", "20", "-H", "Cookie: " + visitor, "-H", "Transfer-Encoding: chunked",
         "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@-",
         "http://127.0.0.1:%d/login.htm" % server.http_port],
        input=("login_account=40&login_password=%s" % WEB_PASS).encode(), capture_output=True, timeout=30)
    answer = result.stdout
    status = ANSWER.findall(answer)
    signed_in = re.search(rb"Set-Cookie: session=[0-9a-zA-Z]", answer) is not None
    figures = "curl status %s, %s" % (status, "a session" if signed_in else "no session")
    if not signed_in:
        return "the chunked sign-in gave no session", figures
    return None, figures


def run_cases(arguments):
    form = b"login_account=40&login_password=wrong"
    big = b"x" * 4096
    stranger_over = b"".join(b"1000\r\n" + big + b"\r\n" for _ in range(STRANGER_BODY // 4096)) + b"1\r\nx\r\n0\r\n\r\n"
    cases = (
        ("chunked 0", framing_case(chunked_head("/welcome.htm") + b"0\r\n\r\n", [""], False)),
        ("chunked form", framing_case(chunked_head("/welcome.htm") + b"%x\r\n%s\r\n0\r\n\r\n" % (len(form), form),
                                      [""], False)),
        ("then a request", framing_case(chunked_head("/welcome.htm") + b"0\r\n\r\n" + SMUGGLED, ["", ""], False)),
        ("coding+length", framing_case(chunked_head("/welcome.htm", "Content-Length: 5\r\n") + b"0\r\n\r\n" +
                                       SMUGGLED, [400], True)),
        ("gzip", framing_case(b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: gzip\r\n\r\n" +
                              SMUGGLED, [400], True)),
        ("gzip, chunked", framing_case(b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\n"
                                       b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + SMUGGLED, [501], True)),
        ("two lengths", framing_case(b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n"
                                     b"Content-Length: 47\r\n\r\n" + SMUGGLED, [400], True)),
        ("huge length", framing_case(b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\n"
                                     b"Content-Length: 99999999999999999999999\r\n\r\n" + SMUGGLED, [400], True)),
        ("bare CR", framing_case(b"POST /welcome.htm HTTP/1.1\r\nHost: localhost\r\nX-A: b\rContent-Length: 47\r\n"
                                 b"\r\n" + SMUGGLED, [400], True)),
        ("LF CR", framing_case(b"POST /welcome.htm HTTP/1.1\nHost: localhost\nX-A: b\n\rContent-Length: 47\n\n" +
                               SMUGGLED, [400], True)),
        ("bad chunk", framing_case(chunked_head("/welcome.htm") + b"3\r\nabcdef\r\n0\r\n\r\n" + SMUGGLED, [400], True)),
        ("stranger over", framing_case(chunked_head("/welcome.htm") + stranger_over + SMUGGLED, [413], False)),
        ("curl chunked", curl_signs_in),
    )
    return started_server.run_hostile_table(arguments, "framing", "", prepare, cases)


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("framing", run_cases))
