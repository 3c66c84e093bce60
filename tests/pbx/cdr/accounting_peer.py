# A stand-in for the accounting service's XML API: it answers client.list
# with no client (or with the clients given), client.create with client id
# 12 and invoice.create with invoice id 77, and writes one JSON line per
# request (path, Authorization, method, body).
# Arguments: port (0 picks one), output file, then optional client ids the
# list answers with. Prints "port N" when ready.
import json, re, sys
from http.server import BaseHTTPRequestHandler, HTTPServer

port, output, clients = int(sys.argv[1]), sys.argv[2], sys.argv[3:]


class handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode()
        method = re.search(r'<request method="([^"]+)"', body)
        method = method.group(1) if method else ''
        with open(output, 'a') as f:
            f.write(json.dumps({'path': self.path, 'authorization': self.headers.get('Authorization'),
                                'method': method, 'body': body}) + '\n')
        if method == 'client.list':
            listed = ''.join('<client><client_id>%s</client_id></client>' % c for c in clients)
            answer = '<?xml version="1.0"?>\n<response status="ok"><clients>%s</clients></response>' % listed
        elif method == 'client.create':
            answer = '<response status="ok"><client_id>12</client_id></response>'
        elif method == 'invoice.create':
            answer = '<response status="ok"><invoice_id>77</invoice_id></response>'
        else:
            answer = '<response status="fail"><error>unknown</error></response>'
        data = answer.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/xml')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = HTTPServer(('127.0.0.1', port), handler)
print('port', server.server_address[1], flush=True)
server.serve_forever()
