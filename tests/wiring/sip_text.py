"""SIP text helpers shared by the raw-SIP test peers of this folder: the
start line and headers of a received datagram, a header's value, a Digest
parameter."""
import hashlib


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def parse(data):
    """The start line, the headers as (lower-case name, value) in their
    order, and the body."""
    text = data.decode("utf-8", "replace")
    head, _, body = text.partition("\r\n\r\n")
    lines = head.split("\r\n")
    headers = []
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers.append((name.strip().lower(), value.strip()))
    return lines[0], headers, body


def header(headers, name):
    for key, value in headers:
        if key == name:
            return value
    return ""


def all_headers(headers, name):
    return [value for key, value in headers if key == name]


def auth_param(value, name):
    """A parameter of a Digest challenge, without its quotes."""
    for part in value[len("Digest"):].split(","):
        key, _, val = part.strip().partition("=")
        if key.strip().lower() == name:
            return val.strip().strip('"')
    return ""
