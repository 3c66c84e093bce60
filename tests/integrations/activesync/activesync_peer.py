#!/usr/bin/env python3
"""An ActiveSync mail server for the tests: HTTPS on 127.0.0.1:8443 with the
test CA's certificate, plain HTTP on 127.0.0.1:8080 that only records.

Every request is appended to requests.jsonl in the folder (method, path,
Authorization, the body as wbxml2xml reads it). Answers are XML turned into
WBXML by xml2wbxml. The file calendar.txt in the folder chooses the meeting:
"meeting" or "canceled". Arguments: folder, pki folder."""
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import tempfile
import threading

FOLDER = sys.argv[1]
PKI = sys.argv[2]
DOCTYPE = ('<?xml version="1.0"?>\n<!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" '
           '"http://www.microsoft.com/">\n')
LOCK = threading.Lock()


def run_tool(command, data):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, 'in')
        target = os.path.join(work, 'out')
        with open(source, 'wb') as f:
            f.write(data)
        subprocess.run(command + ['-o', target, source], check=True, capture_output=True)
        with open(target, 'rb') as f:
            return f.read()


def to_wbxml(xml):
    return run_tool(['xml2wbxml', '-a', '-n', '-v', '1.3'], (DOCTYPE + xml).encode())


def to_xml(wbxml):
    return run_tool(['wbxml2xml', '-m', '0', '-l', 'ACTIVESYNC'], wbxml).decode()


def element(xml, name):
    found = re.search('<%s>([^<]*)</%s>' % (name, name), xml)
    return found.group(1) if found else ''


def contact(server_id, first, last, business, mobile):
    return ('<Add><ServerId>%s</ServerId><ApplicationData><contacts:FirstName>%s</contacts:FirstName>'
            '<contacts:LastName>%s</contacts:LastName><contacts:BusinessPhoneNumber>%s'
            '</contacts:BusinessPhoneNumber><contacts:MobilePhoneNumber>%s</contacts:MobilePhoneNumber>'
            '</ApplicationData></Add>' % (server_id, first, last, business, mobile))


def meeting(subject):
    return ('<Add><ServerId>6:1</ServerId><ApplicationData><calendar:StartTime>20301201T100000Z'
            '</calendar:StartTime><calendar:EndTime>20301201T110000Z</calendar:EndTime><calendar:Subject>%s'
            '</calendar:Subject><calendar:Location>PBX AUTOCALL</calendar:Location><calendar:Organizer_Email>'
            'anna@example.test</calendar:Organizer_Email><calendar:Attendees><calendar:Attendee>'
            '<calendar:Attendee_Email>carl@example.test</calendar:Attendee_Email></calendar:Attendee>'
            '</calendar:Attendees></ApplicationData></Add>' % subject)


def sync_answer(key, collection, more, commands):
    return ('<Sync xmlns="AirSync:" xmlns:contacts="Contacts:" xmlns:calendar="Calendar:"><Collections><Collection>'
            '<SyncKey>%s</SyncKey><CollectionId>%s</CollectionId><Status>1</Status>%s%s</Collection></Collections>'
            '</Sync>' % (key, collection, '<MoreAvailable/>' if more else '',
                         '<Commands>%s</Commands>' % commands if commands else ''))


FOLDERS = ('<FolderSync xmlns="FolderHierarchy:"><Status>1</Status><SyncKey>1</SyncKey><Changes><Count>3</Count>'
           '<Add><ServerId>2</ServerId><ParentId>0</ParentId><DisplayName>Inbox</DisplayName><Type>2</Type></Add>'
           '<Add><ServerId>5</ServerId><ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>'
           '<Add><ServerId>6</ServerId><ParentId>0</ParentId><DisplayName>Calendar</DisplayName><Type>8</Type></Add>'
           '</Changes></FolderSync>')


def calendar_mode():
    try:
        with open(os.path.join(FOLDER, 'calendar.txt')) as f:
            return f.read().strip()
    except OSError:
        return 'meeting'


def answer_sync(request):
    key = element(request, 'SyncKey')
    collection = element(request, 'CollectionId')
    if key == '0':
        return sync_answer('1', collection, False, '')
    if collection == '5' and key == '1':
        return sync_answer('2', '5', True, contact('5:1', 'Ann &amp; Bob', "O'Neil", '2125550100', '') +
                           contact('5:2', 'Carla', 'Diaz', '2125550122', '3125550111'))
    if collection == '5':
        return sync_answer('3', '5', False, contact('5:3', 'Eve', 'Stone', '', '3125550133'))
    subject = 'Canceled: Review' if calendar_mode() == 'canceled' else 'Review'
    return sync_answer('2', '6', False, meeting(subject))


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def record(self, body):
        entry = {'port': self.server.server_port, 'method': self.command, 'path': self.path,
                 'authorization': self.headers.get('Authorization', ''),
                 'version': self.headers.get('MS-ASProtocolVersion', ''), 'body': body}
        with LOCK, open(os.path.join(FOLDER, 'requests.jsonl'), 'a') as f:
            f.write(json.dumps(entry) + '\n')

    def send(self, status, body=b'', content_type='application/vnd.ms-sync.wbxml'):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record('')
        self.send(401, b'', 'text/plain')

    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        if self.server.server_port == 8080:
            self.record(data.decode(errors='replace'))
            self.send(500, b'', 'text/plain')
            return
        if 'Cmd=' not in self.path:
            self.record(data.decode(errors='replace'))
            self.send(404, b'', 'text/plain')
            return
        request = to_xml(data)
        self.record(request)
        if 'Cmd=FolderSync' in self.path:
            mode = calendar_mode()
            if mode == 'redirect':
                self.send_response(451)
                self.send_header('X-MS-Location', 'http://127.0.0.1:8080/Microsoft-Server-ActiveSync')
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            self.send(200, to_wbxml(FOLDERS))
        else:
            self.send(200, to_wbxml(answer_sync(request)))

    def log_message(self, *args):
        pass


def serve(port, secure):
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    if secure:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(PKI, 'peer.pem'), os.path.join(PKI, 'peer.key'))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


serve(8443, True)
serve(8080, False)
print('ready', flush=True)
threading.Event().wait()
