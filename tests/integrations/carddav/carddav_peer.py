#!/usr/bin/env python3
"""An OAuth2 token endpoint and a CardDAV address book over TLS for the
tests, on 127.0.0.1:8443 with PKI/peer.pem and peer.key.

POST /o/oauth2/token answers a token for the code "good-code" (and for any
refresh); PROPFIND and REPORT on /carddav/v1/principals/anna@example.test/
lists/default answer multistatus texts written with the prefixes d:, card:
and cs:, as the provider writes them. Every request is one line of LOG
(method, path, Authorization, body). Arguments: PKI LOG."""
import http.server
import json
import ssl
import sys
import threading
import urllib.parse

PKI, LOG = sys.argv[1], sys.argv[2]
BOOK = "/carddav/v1/principals/anna@example.test/lists/default"
LOCK = threading.Lock()

CARDS = {
    "c1": ("e1", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nTEL;TYPE=WORK:2125550100\r\n"
                 "TEL;TYPE=CELL:3125550111\r\nEND:VCARD"),
    "c2": ("e2", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Diaz;Carla;;;\r\nTEL;TYPE=HOME:2125550122\r\nEND:VCARD"),
    "c3": ("e3", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Stone;Eve;;;\r\nTEL;TYPE=WORK:2125550133\r\nEND:VCARD"),
}
CHANGED = ("e1b", "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nTEL;TYPE=WORK:2125550199\r\n"
                  "TEL;TYPE=CELL:3125550111\r\nEND:VCARD")


def response(href, props, status="HTTP/1.1 200 OK"):
    return ("<d:response>\n<d:href>%s</d:href>\n<d:propstat>\n<d:prop>\n%s</d:prop>\n<d:status>%s</d:status>\n"
            "</d:propstat>\n</d:response>\n" % (href, props, status))


def multistatus(responses):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<d:multistatus xmlns:d="DAV:" '
            'xmlns:card="urn:ietf:params:xml:ns:carddav" xmlns:cs="http://calendarserver.org/ns/">\n' +
            "".join(responses) + "</d:multistatus>\n")


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def body(self):
        data = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        with LOCK, open(LOG, "a") as f:
            f.write(json.dumps({"method": self.command, "path": self.path, "depth": self.headers.get("Depth", ""),
                                "authorization": self.headers.get("Authorization", ""), "body": data}) + "\n")
        return data

    def reply(self, status, text, content_type):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        form = urllib.parse.parse_qs(self.body())
        if form.get("grant_type") == ["authorization_code"] and form.get("code") != ["good-code"]:
            self.reply(400, '{"error":"invalid_grant"}', "application/json")
            return
        answer = {"access_token": "at-1" if "code" in form else "at-2", "expires_in": 3600, "token_type": "Bearer"}
        if "code" in form:
            answer["refresh_token"] = "rt-1"
        self.reply(200, json.dumps(answer), "application/json")

    def do_PROPFIND(self):
        data = self.body()
        if "sync-token" in data:
            text = multistatus([response(BOOK + "/", "<d:sync-token>tok-1</d:sync-token>\n")])
        else:
            text = multistatus(
                [response(BOOK + "/", "<d:displayname>Anna's contacts</d:displayname>\n<cs:getctag>ct-1</cs:getctag>\n")] +
                [response(BOOK + "/" + name, "<d:getetag>%s</d:getetag>\n" % card[0]) for name, card in CARDS.items()])
        self.reply(207, text, "application/xml; charset=utf-8")

    def do_REPORT(self):
        data = self.body()
        if "sync-collection" in data:
            # Since tok-1: c1 changed, c2 removed.
            text = multistatus([response(BOOK + "/c1", "<d:getetag>%s</d:getetag>\n" % CHANGED[0]),
                                response(BOOK + "/c2", "", "HTTP/1.1 404 Not Found")] +
                               ["<d:sync-token>tok-2</d:sync-token>\n"])
        else:
            cards = dict(CARDS)
            cards["c1"] = CHANGED if "tok-1" in open(LOG).read() and "sync-collection" in open(LOG).read() else CARDS["c1"]
            parts = []
            for name, (etag, card) in cards.items():
                if BOOK + "/" + name + "<" in data:
                    parts.append(response(BOOK + "/" + name, "<d:getetag>%s</d:getetag>\n<card:address-data>\n%s\n"
                                          "</card:address-data>\n" % (etag, card.replace("\r\n", "\n"))))
            text = multistatus(parts)
        self.reply(207, text, "text/xml; charset=utf-8")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 8443), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(PKI + "/peer.pem", PKI + "/peer.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
