#!/usr/bin/python3
"""An SMTP sink for the mail tests and the mail bench (aiosmtpd).

smtp_sink.py PORT OUTFILE [options]
  --starttls CERT KEY   offer STARTTLS and require it before AUTH and mail
  --tls CERT KEY        TLS from the first byte
  --auth                offer AUTH PLAIN and LOGIN (user "mailer", password
                        "s3cret:pass"); with --starttls it is required
  --login-only          offer AUTH LOGIN alone
  --hang-on-quit        never answer QUIT nor close
  --refuse-rcpt         answer RCPT with 550 for every address nobody@...
  --delay MS            hold every reply back this long
  --store DIR           also write each accepted message, as received, to
                        DIR/mail-N.eml (N counts from 1)
Every accepted message, every AUTH and every refused RCPT is appended to
OUTFILE as one JSON line. "ready" is printed once it listens.
"""
import asyncio
import base64
import json
import os
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

args = sys.argv[1:]
port = int(args[0])
out_path = args[1]
opts = args[2:]
lock = threading.Lock()
stored = 0


def option(name, count=0):
    if name not in opts:
        return None
    at = opts.index(name)
    return opts[at + 1:at + 1 + count] if count else True


def record(entry):
    with lock, open(out_path, "a") as out:
        out.write(json.dumps(entry) + "\n")


def context(pair):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(pair[0], pair[1])
    return ctx


def over_tls(session):
    # aiosmtpd names the TLS of STARTTLS only; a TLS listener speaks nothing else.
    return session.ssl is not None or bool(option("--tls"))


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"mailer" and \
        auth_data.password == b"s3cret:pass"
    record({"auth": mechanism, "ok": ok, "tls": over_tls(session)})
    return AuthResult(success=ok)


class handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if option("--refuse-rcpt") and address.startswith("nobody@"):
            record({"refused": address})
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        store = option("--store", 1)
        if store:
            global stored
            with lock:
                stored += 1
                with open(os.path.join(store[0], "mail-%d.eml" % stored), "wb") as out:
                    out.write(envelope.original_content)
        record({"from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                "data": base64.b64encode(envelope.original_content).decode(),
                "tls": over_tls(session), "time": time.time()})
        return "250 Message accepted"


delay = option("--delay", 1)
delay = int(delay[0]) / 1000.0 if delay else 0.0


class slow_smtp(SMTP):
    async def push(self, status):
        if delay:
            await asyncio.sleep(delay)
        await super().push(status)


class hanging_smtp(slow_smtp):
    async def smtp_QUIT(self, arg):
        await asyncio.sleep(3600)


class sink(Controller):
    def factory(self):
        kind = hanging_smtp if option("--hang-on-quit") else slow_smtp
        return kind(self.handler, **self.SMTP_kwargs)


kwargs = {"hostname": "127.0.0.1", "port": port, "decode_data": False}
if option("--auth"):
    kwargs.update(authenticator=authenticator, auth_require_tls=bool(option("--starttls")),
                  auth_required=bool(option("--starttls")))
if option("--login-only"):
    kwargs.update(auth_exclude_mechanism=["PLAIN"])
starttls = option("--starttls", 2)
if starttls:
    kwargs.update(tls_context=context(starttls), require_starttls=True)
implicit = option("--tls", 2)
if implicit:
    kwargs.update(ssl_context=context(implicit))
controller = sink(handler(), **kwargs)
controller.start()
print("ready", flush=True)
while True:
    time.sleep(3600)
