#!/usr/bin/python3
"""What a domain administrator and an outside client get when they reach for
what is not theirs, and what the log keeps of secrets, as a table of hostile
cases against the started server in a namespace of the test's own, each
printed with its answer and the figure measured:

- the REST room command "credit" by a domain administrator with a signed, a
  word and an overflowing amount: refused, the credit unchanged; a plain
  amount is added;
- REST paths naming a domain that does not exist, on an installation whose
  domain also carries "localhost": 404 for the system administrator, the
  refusal of any other tenant's domain for a domain administrator, and the
  localhost domain's account untouched;
- a SOAP SetExtensionParameterRequest setting a password, with the SOAP log
  at level 9, and a parameter carrying terminal control bytes: the log read
  back holds neither the password nor a raw control byte.
"""
import base64
import http.client
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import started_server  # noqa: E402

ROOT_PASS = "root-Pw-7781"
DOMAIN_ADMIN = ("dadm", "dom-Pw-4410")
NEW_SECRET = "Sip-Secret-90210"


def prepare(server):
    started_server.write_table_rows(server.directory, "admins", [
        "<row><name>%s</name><password>%s</password><domain>1</domain></row>" % DOMAIN_ADMIN])
    started_server.add_row_columns(os.path.join(server.directory, "users", "1.xml"), "<credit>10</credit>")


def request(method, path, who, body=None, content_type="application/json"):
    """(status, body text) of one request with HTTP Basic credentials."""
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
    headers = {"Host": "pbx.example.test"}
    if who:
        headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % who).encode()).decode()
    if body is not None:
        headers["Content-Type"] = content_type
    try:
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read().decode("utf-8", "replace")
    finally:
        connection.close()


def credit_of_40():
    _, body = request("GET", "/rest/domain/pbx.example.test/user_settings/40", ("root", ROOT_PASS))
    try:
        return json.loads(body).get("credit")
    except ValueError:
        return "(unreadable: %r)" % body[:200]


def room_credit(_server):
    answers = []
    for amount in ("-5", "abc", "99999999999999999999", "2.50"):
        body = json.dumps({"parameters": [{"name": "credit", "value": amount}]})
        status, reply = request("POST", "/rest/domain/pbx.example.test/room/40/checkin", DOMAIN_ADMIN, body)
        answers.append((amount, status, reply, credit_of_40()))
    figures = "; ".join("%s -> %d %s, credit %s" % answer for answer in answers)
    for amount, status, reply, credit in answers[:3]:
        if "Invalid credit amount" not in reply or credit != "10":
            return "the amount %s was not refused" % amount, figures
    if answers[3][3] != "12.50":
        return "a plain amount was not added", figures
    return None, figures


def unknown_domain(_server):
    paths = ["/rest/domain/typo.example.test/user_settings/40", "/rest/domain/typo.example.test/room/40/setdnd",
             "/rest/domain/typo.example.test/settings", "/rest/user/40@typo.example.test/log"]
    rows = []
    for path in paths:
        root_status, _ = request("POST", path, ("root", ROOT_PASS), json.dumps({"dnd": "true"}))
        admin_status, _ = request("POST", path, DOMAIN_ADMIN, json.dumps({"dnd": "true"}))
        rows.append((path, root_status, admin_status))
    _, settings = request("GET", "/rest/domain/pbx.example.test/user_settings/40", ("root", ROOT_PASS))
    dnd = json.loads(settings).get("dnd", "")
    figures = "; ".join("%s: system admin %d, domain admin %d" % row for row in rows) + "; dnd of 40 %r" % dnd
    for path, root_status, admin_status in rows:
        if root_status != 404:
            return "%s answered %d to the system administrator" % (path, root_status), figures
        if admin_status != 403:
            return "%s answered %d to the localhost domain's administrator" % (path, admin_status), figures
    if dnd == "true":
        return "the localhost domain's account was written", figures
    return None, figures


def soap_secrets(server):
    envelope = ('<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
                "<soapenv:Body>%s</soapenv:Body></soapenv:Envelope>")
    set_password = ("<SetExtensionParameterRequest><Extension>40@pbx.example.test</Extension>"
                    "<Parameter>password</Parameter><Value>%s</Value></SetExtensionParameterRequest>" % NEW_SECRET)
    forged = ("<SetExtensionParameterRequest><Extension>40@pbx.example.test</Extension>"
              "<Parameter>x\x1b[2J\x1b]0;owned\x07</Parameter><Value>1</Value></SetExtensionParameterRequest>")
    first, answer = request("POST", "/soap", None, envelope % set_password, "text/xml")
    second, _ = request("POST", "/soap", None, envelope % forged, "text/xml")
    started_server.wait_until(lambda: "Unknown parameter" in server.log_text(), 10)
    with open(server.log, "rb") as f:
        log = f.read()
    raw_controls = sorted({b for b in log if b < 0x20 and b not in (0x09, 0x0A, 0x0D)})
    figures = "password set %d %s, forged parameter %d; log %d bytes, secret in it %s, raw control bytes %s" % (
        first, "<Ok>true</Ok>" in answer, second, len(log), NEW_SECRET.encode() in log, raw_controls)
    if "<Ok>true</Ok>" not in answer:
        return "the password was not set", figures
    if b"Receive SOAP request" not in log:
        return "the SOAP request was not logged at all", figures
    if NEW_SECRET.encode() in log:
        return "the password reached the log", figures
    if raw_controls:
        return "raw control bytes reached the log", figures
    return None, figures


def run_cases(arguments):
    settings = ("<pw_user>root</pw_user><pw_pass>%s</pw_pass><log_event_soap>9</log_event_soap>"
                "<log_event_general>9</log_event_general><soap_trusted_ip>127.0.0.1</soap_trusted_ip>"
                % started_server.md5_hex(ROOT_PASS))
    return started_server.run_hostile_table(arguments, "tenants", settings, prepare, (
        ("room credit", room_credit), ("unknown domain", unknown_domain), ("SOAP secrets", soap_secrets)))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("tenants", run_cases))
