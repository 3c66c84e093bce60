"""SIP text helpers shared by the raw-SIP test peers of this folder: the
start line and headers of a received datagram, a header's value, a Digest
parameter, an audio offer, an answer to a received request and the wait for
a final answer."""
import hashlib
import socket
import time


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


def sdp(address, port):
    """A PCMU offer or answer for one audio stream at address:port."""
    return ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n" % (address, address, port))


def answer_to(request_headers, status, tag, extra="", body=""):
    """A response to a received request, echoing its transaction headers;
    the To header gets the tag unless it has one (or the answer is 100)."""
    lines = ["SIP/2.0 " + status]
    for name in ("via", "from", "to", "call-id", "cseq"):
        for value in all_headers(request_headers, name):
            if name == "to" and ";tag=" not in value and not status.startswith("100"):
                value += ";tag=" + tag
            lines.append("%s: %s" % (name.title() if name != "call-id" else "Call-ID", value))
    if extra:
        lines.append(extra)
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


def final_answer(sock, timeout, serve, wanted, provisional=None):
    """Reads from the socket until a final answer that wanted(headers)
    takes; a request that comes meanwhile goes to serve(data, headers), a
    provisional answer the wait takes to provisional(status). Returns
    (status, headers), (0, []) when none came within the timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            data, _ = sock.recvfrom(65535)
        except (socket.timeout, OSError):
            break
        first, headers, _ = parse(data)
        if not first.startswith("SIP/2.0"):
            serve(data, headers)
            continue
        if not wanted(headers):
            continue
        status = int(first.split(" ")[1])
        if status >= 200:
            return status, headers
        if provisional is not None:
            provisional(status)
    return 0, []
