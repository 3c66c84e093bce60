#!/usr/bin/python3
"""The usage charts and peaks another system administrator ("sysadm") is
shown while the super administrator hid a domain (fourth.example.test),
against the started server in a namespace of the test's own: the hidden
domain's phones register and call first, and move the super
administrator's registrations and calls (the peaks of
`/rest/system/status/limits`, and "registrations.bmp" and "calls.bmp" over
REST and as the pages' downloads) but none of his; then the first domain's
phones register and call, and move both.

A chart is scaled to its own highest value, so what is compared is whether
it draws a series at all: with nothing counted for him, his chart has no
pixel of either series' colour, whatever the time of day or the slot.
"""
import base64
import http.client
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_system_admin as base  # noqa: E402
import hostile_system_admin_views as views  # noqa: E402
import started_server  # noqa: E402

ROOT, SYSTEM_ADMIN, HOST = base.ROOT, base.SYSTEM_ADMIN, base.HOST
CHARTS = ("calls.bmp", "registrations.bmp")
# The palette entries of the two series of a usage chart.
SERIES_COLOURS = (4, 5)


def prepare(server):
    base.prepare(server)
    views.add_hidden_caller(server.directory)


def rest_chart(who, name):
    connection = http.client.HTTPConnection("127.0.0.1", 80, timeout=30)
    credentials = base64.b64encode(("%s:%s" % who).encode()).decode()
    try:
        connection.request("GET", "/rest/system/status/" + name,
                           headers={"Host": HOST, "Authorization": "Basic " + credentials})
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def series_pixels(image):
    """How many pixels of a 4-bit BMP are in a series' colour; -1 for bytes
    that are no such BMP."""
    if len(image) < 54 or image[:2] != b"BM":
        return -1
    offset, = struct.unpack_from("<I", image, 10)
    width, height = struct.unpack_from("<ii", image, 18)
    bits, = struct.unpack_from("<H", image, 28)
    stride = (width * bits + 31) // 32 * 4
    if bits != 4 or len(image) < offset + stride * abs(height):
        return -1
    count = 0
    for row in range(abs(height)):
        line = image[offset + row * stride:offset + row * stride + (width + 1) // 2]
        for x in range(width):
            colour = line[x // 2] >> 4 if x % 2 == 0 else line[x // 2] & 15
            count += colour in SERIES_COLOURS
    return count


class view:
    """What one administrator is shown: the peaks and, per chart, whether
    REST and the download draw a series."""

    def __init__(self, server, who):
        self.status, self.registrations, self.calls = views.limits(who)
        cookie, _ = server.log_in(who[0], who[1], host=HOST)
        self.charts = {}
        for name in CHARTS:
            rest_status, rest_image = rest_chart(who, name)
            page_status, _, page_image = server.get("/" + name, cookie=cookie, host=HOST)
            self.charts[name] = (rest_status, series_pixels(rest_image) > 0, page_status,
                                 series_pixels(page_image) > 0)

    def drawn(self, name):
        """True or False when REST and the download agree, else None."""
        rest_status, rest_drawn, page_status, page_drawn = self.charts[name]
        if rest_status != 200 or page_status != 200 or rest_drawn != page_drawn:
            return None
        return rest_drawn

    def __repr__(self):
        return "(limits %d: registrations %d, calls %d; charts %s)" % (self.status, self.registrations, self.calls,
                                                                       self.charts)


def shown(server):
    return view(server, ROOT), view(server, SYSTEM_ADMIN)


# His charts and peaks counted the hidden domain's phones and calls: he
# learnt how busy a domain he may not see is.
def usage_charts(server):
    phones = views.phones_of_both_domains()
    steps = []
    try:
        registered = {name: phones[name].register() for name in ("400", "401")}
        root_counted = started_server.wait_until(lambda: views.limits(ROOT)[1] >= 2, 10)
        roots, his = shown(server)
        steps.append("hidden phones registered %s: super administrator %s, his %s" % (registered, roots, his))
        if any(status != 200 for status in registered.values()) or not root_counted:
            return "the hidden domain's phones did not register", "; ".join(steps)
        if roots.drawn("registrations.bmp") is not True:
            return "the super administrator's registrations chart lacks the hidden domain", "; ".join(steps)
        if his.registrations != 0 or his.drawn("registrations.bmp") is not False:
            return "his registrations count the hidden domain's phones", "; ".join(steps)

        rung = phones["401"].call("400")
        root_counted = started_server.wait_until(lambda: views.limits(ROOT)[2] >= 2, 10)
        roots, his = shown(server)
        steps.append("hidden call %s: super administrator %s, his %s" % (rung, roots, his))
        if not root_counted or roots.drawn("calls.bmp") is not True:
            return "the super administrator's calls lack the hidden domain's call", "; ".join(steps)
        if his.calls != 0 or his.drawn("calls.bmp") is not False:
            return "his calls count the hidden domain's call", "; ".join(steps)

        # The control: the first domain's phones and call are his too.
        registered = {name: phones[name].register() for name in ("40", "41")}
        rung = phones["41"].call("40")
        both_counted = started_server.wait_until(
            lambda: views.limits(SYSTEM_ADMIN)[1:] == (2, 2) and views.limits(ROOT)[1:] == (4, 4), 10)
        roots, his = shown(server)
        steps.append("first domain's phones %s and call %s: super administrator %s, his %s"
                     % (registered, rung, roots, his))
        if any(status != 200 for status in registered.values()):
            return "the first domain's phones did not register", "; ".join(steps)
        if not both_counted:
            return "the first domain's phones and call are not counted as they should be", "; ".join(steps)
        if his.drawn("registrations.bmp") is not True or his.drawn("calls.bmp") is not True:
            return "his charts leave out the first domain", "; ".join(steps)
        if roots.drawn("registrations.bmp") is not True or roots.drawn("calls.bmp") is not True:
            return "the super administrator's charts lost a series", "; ".join(steps)
        return None, "; ".join(steps)
    finally:
        for each in phones.values():
            each.sock.close()


def run_cases(arguments):
    settings = "<pw_user>%s</pw_user><pw_pass>%s</pw_pass>" % (ROOT[0], started_server.md5_hex(ROOT[1]))
    return started_server.run_hostile_table(arguments, "usage", settings, prepare, (("usage charts", usage_charts),))


if __name__ == "__main__":
    sys.exit(started_server.hostile_main("usage", run_cases))
