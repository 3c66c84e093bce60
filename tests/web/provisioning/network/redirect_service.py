#!/usr/bin/env python3
"""A maker's redirect service over TLS: XML-RPC on /xmlrpc and /rps/xmlrpc.php.

Usage: redirect_service.py ADDRESS PORT CERT KEY LOG
Each call is appended to LOG as "path method arguments Authorization" on one
line; every call answers True. Prints "ready" once it listens.
"""
import ssl
import sys
import xmlrpc.server


class Handler(xmlrpc.server.SimpleXMLRPCRequestHandler):
    rpc_paths = ("/xmlrpc", "/rps/xmlrpc.php")


class Service(xmlrpc.server.SimpleXMLRPCServer):
    def _dispatch(self, method, params):
        with open(self.log_path, "a") as log:
            log.write("%s %s %s %s\n" % (self.current_path, method, " ".join(str(p) for p in params),
                                         self.current_authorization))
        return True


class LoggingHandler(Handler):
    def do_POST(self):
        self.server.current_path = self.path
        self.server.current_authorization = self.headers.get("Authorization", "")
        super().do_POST()

    def log_message(self, *args):
        pass


def main():
    address, port, cert, key, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
    server = Service((address, port), requestHandler=LoggingHandler, logRequests=False, allow_none=True)
    server.log_path = log_path
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
