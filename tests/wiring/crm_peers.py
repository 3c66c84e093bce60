#!/usr/bin/python3
"""The CRM systems and web clients the CRM link tests talk to.

crm_peers.py rest PORT LOG
    A JSON REST CRM on plain HTTP: every call is one line of LOG, its method
    and its decoded rest_data as JSON. The contact search finds a contact
    whose work phone is the name of the last call record, so the relation
    follows.
crm_peers.py sf PORT PKI LOG
    The hosted service over TLS (PKI/peer.pem and peer.key): the SOAP login,
    the Bearer contact query and the task, each a line of LOG.
crm_peers.py listen WEBPORT LOG ACCOUNT PASSWORD [ACCOUNT PASSWORD ...]
    Logs each account in, opens a WebSocket for it, prints "ready" and
    writes "ACCOUNT MESSAGE" to LOG for every "crmcontact" it receives.
"""
import asyncio
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

LOCK = threading.Lock()


def note(path, entry):
    with LOCK, open(path, "a") as f:
        f.write(json.dumps(entry) + "\n")


class rest_crm(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    last_name = ""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query, keep_blank_values=True)
        method = query.get("method", [""])[0]
        data = json.loads(query.get("rest_data", ["{}"])[0])
        note(self.server.log, {"method": method, "rest_data": data, "raw_path": self.path})
        if method == "login":
            answer = {"id": "sess-1", "name_value_list": {"user_id": {"name": "user_id", "value": "crm-user-1"}}}
        elif method == "set_entry":
            rest_crm.last_name = data["name_value_list"]["name"]["value"]
            answer = {"id": "call-record-1"}
        elif method == "get_entry_list":
            answer = {"entry_list": [{"id": "contact-1", "name_value_list": {
                "phone_work": {"name": "phone_work", "value": rest_crm.last_name}}}]}
        else:
            answer = {"created": 1}
        self.reply(json.dumps(answer).encode(), "application/json")

    def reply(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


LOGIN_ANSWER = (
    '<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/'
    'envelope/" xmlns="urn:partner.soap.sforce.com"><soapenv:Body><loginResponse><result><metadataServerUrl>'
    'https://127.0.0.1:%d/services/Soap/m/34.0</metadataServerUrl><passwordExpired>false</passwordExpired>'
    '<serverUrl>https://127.0.0.1:%d/services/Soap/u/34.0/00D</serverUrl><sessionId>00D!session</sessionId>'
    '</result></loginResponse></soapenv:Body></soapenv:Envelope>')


class hosted_crm(rest_crm):
    def do_GET(self):
        note(self.server.log, {"method": "GET", "path": self.path,
                               "authorization": self.headers.get("Authorization", "")})
        answer = {"totalSize": 1, "done": True, "records": [
            {"attributes": {"type": "Contact"}, "Name": "Ann \"Quote\" Lee", "Phone": "(415) 555-0123",
             "Id": "003A", "AccountId": "001B"}]}
        self.reply(json.dumps(answer).encode(), "application/json")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        note(self.server.log, {"method": "POST", "path": self.path, "body": body,
                               "authorization": self.headers.get("Authorization", "")})
        if self.path.startswith("/services/Soap/"):
            port = self.server.server_port
            self.reply((LOGIN_ANSWER % (port, port)).encode(), "text/xml")
        else:
            self.reply(b'{"id":"00T1","success":true,"errors":[]}', "application/json")


def serve(handler, port, log, pki=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.log = log
    if pki:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(pki, "peer.pem"), os.path.join(pki, "peer.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


async def listen(port, log, accounts):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import websocket_clients
    sockets = []
    for account, password in accounts:
        cookie = websocket_clients.log_in(port, account, password)
        if not cookie:
            print("login failed for", account, flush=True)
            sys.exit(1)
        ws = await websocket_clients.connect(port, cookie).__aenter__()
        sockets.append((account, ws))
    print("ready", flush=True)

    async def receive(account, ws):
        while True:
            text = await ws.recv()
            try:
                message = json.loads(text)
            except ValueError:
                continue
            if message.get("action") == "crmcontact":
                note(log, {"account": account, "message": message})
            else:
                print(account, message.get("action"), flush=True)

    await asyncio.gather(*(receive(account, ws) for account, ws in sockets))


def main():
    kind = sys.argv[1]
    if kind == "rest":
        serve(rest_crm, int(sys.argv[2]), sys.argv[3])
    elif kind == "sf":
        serve(hosted_crm, int(sys.argv[2]), sys.argv[4], sys.argv[3])
    else:
        pairs = sys.argv[4:]
        asyncio.run(listen(int(sys.argv[2]), sys.argv[3], list(zip(pairs[0::2], pairs[1::2]))))


if __name__ == "__main__":
    main()
