#!/usr/bin/env python3
"""Writes the built-in time-zone file (web/files/timezones.xml) from the host's
tz database: one zone per entry of zone.tab whose current rule the file format
can express, checked against Python's zoneinfo before it is written.

Usage: tools/make_timezones.py [output] [--zoneinfo DIR] [--first-year Y]

The rule of each zone comes from the POSIX TZ string at the end of its TZif
file ("EST5EDT,M3.2.0,M11.1.0"). The format knows only rules of the form
"n-th (or last) weekday of a month at a whole-minute time of that day"; a zone
whose rule needs more (a time past midnight such as Israel's "/26", a Julian
day, a transition list that the TZ string does not describe such as Morocco's)
is left out and named on stderr. Every written zone is compared with zoneinfo
once a day from --first-year through 2099, and to the second at every change.
"""

import argparse
import datetime
import os
import re
import sys
import zoneinfo

LAST_YEAR = 2099

# Countries whose clocks are commonly read on a 12-hour dial.
TWELVE_HOUR_COUNTRIES = {
    "US", "CA", "AU", "NZ", "IN", "PK", "BD", "PH", "MY", "EG", "SA", "CO",
    "SV", "HN", "NI", "JO",
}


def read_footer(path):
    """The POSIX TZ string after the last newline but one of a TZif v2+ file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"TZif") or data[4:5] not in (b"2", b"3", b"4"):
        return None
    end = data.rstrip(b"\n")
    start = end.rfind(b"\n")
    if start < 0:
        return None
    return end[start + 1:].decode("ascii")


def parse_offset(text, pos):
    """[+-]hh[:mm[:ss]] at pos; returns (seconds, next position)."""
    m = re.compile(r"([+-]?)(\d{1,3})(?::(\d{1,2}))?(?::(\d{1,2}))?").match(text, pos)
    if not m:
        raise ValueError("offset expected in " + text)
    seconds = int(m.group(2)) * 3600 + int(m.group(3) or 0) * 60 + int(m.group(4) or 0)
    return (-seconds if m.group(1) == "-" else seconds), m.end()


def parse_name(text, pos):
    if text[pos] == "<":
        end = text.index(">", pos)
        return text[pos + 1:end], end + 1
    m = re.compile(r"[A-Za-z]{3,}").match(text, pos)
    if not m:
        raise ValueError("zone abbreviation expected in " + text)
    return m.group(0), m.end()


def parse_rule(text):
    """Mm.w.d[/time]; returns (month, week, weekday 0=Sunday, seconds) or None."""
    m = re.fullmatch(r"M(\d{1,2})\.(\d)\.(\d)(?:/(.*))?", text)
    if not m:
        return None
    seconds = 7200
    if m.group(4) is not None:
        seconds, end = parse_offset(m.group(4), 0)
        if end != len(m.group(4)):
            return None
    return int(m.group(1)), int(m.group(2)), int(m.group(3)), seconds


def parse_tz_string(tz):
    """(gmt_offset, dst_offset, start rule, stop rule) with offsets east
    positive, or None when the string is not one this format can express."""
    pos = 0
    _, pos = parse_name(tz, pos)
    std, pos = parse_offset(tz, pos)
    gmt = -std
    if pos == len(tz):
        return gmt, 0, None, None
    _, pos = parse_name(tz, pos)
    dst_east = gmt + 3600
    if pos < len(tz) and tz[pos] != ",":
        value, pos = parse_offset(tz, pos)
        dst_east = -value
    if pos >= len(tz) or tz[pos] != ",":
        return None
    parts = tz[pos + 1:].split(",")
    if len(parts) != 2:
        return None
    start, stop = parse_rule(parts[0]), parse_rule(parts[1])
    if start is None or stop is None:
        return None
    dst = dst_east - gmt
    if dst < 0:
        # Negative daylight saving (Dublin's winter time): the lower offset is
        # the standard one, and the string's end rule (its time given on the
        # lower clock) becomes the start.
        gmt, dst = dst_east, -dst
        start, stop = stop, start
    return gmt, dst, start, stop


def expressible(entry):
    gmt, dst, start, stop = entry
    if gmt % 60 or dst % 60:
        return False
    if dst == 0:
        return True
    for rule in (start, stop):
        _, week, _, seconds = rule
        if not 0 <= seconds < 86400 or seconds % 60 or not 1 <= week <= 5:
            return False
    # The end is read as "daylight clock time minus the saving", on the same day.
    return stop[3] >= dst


# The converter's own algorithm, so that the check below judges what the
# server will compute from the file, not what the file was meant to say.
def is_leap(y):
    return (y % 4 == 0 and y % 100 != 0) or y % 400 == 0


def days_before_year(y):
    return (y - 1970) * 365 + (y - 1969) // 4 - (y - 1901) // 100 + (y - 1601) // 400


MONTH_LENGTHS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def month_table(year):
    """(month, day of month) of every day of the year."""
    table = []
    for month, length in enumerate(MONTH_LENGTHS, 1):
        if month == 2 and is_leap(year):
            length = 29
        table += [(month, day) for day in range(1, length + 1)]
    return table


def find_day(year, month, fixed_day, weekday, week, first):
    """Index of the rule's day in the year (weekday 1 = Sunday)."""
    found = first
    counter = week
    wd = (days_before_year(year) + 4) % 7 + 1
    for i, (m, day_of_month) in enumerate(month_table(year)):
        if m == month:
            if fixed_day >= 1:
                if day_of_month == fixed_day:
                    return i
            elif wd == weekday:
                found = i
                counter -= 1
                if counter == 0:
                    return found
        wd = 1 if wd == 7 else wd + 1
    return found


day_cache = {}


def day_string(name, rule, year):
    key = (name, year)
    if key in day_cache:
        return day_cache[key]
    n = 366 if is_leap(year) else 365
    s = ["0"] * n
    if rule["dst"]:
        if rule["sm"] > rule["em"]:
            s = ["1"] * n
        start = find_day(year, rule["sm"], rule["sd"], rule["sw"], rule["sk"], 0)
        s[start] = "2"
        for i in range(start + 1, n):
            s[i] = "1"
        stop = find_day(year, rule["em"], rule["ed"], rule["ew"], rule["ek"], start)
        s[stop] = "3"
        i = stop + 1
        while i < n and s[i] != "2":
            s[i] = "0"
            i += 1
    day_cache[key] = s
    return s


def model_offset(name, rule, t):
    local = t + rule["gmt"]
    days, seconds = divmod(local, 86400)
    year = 1970 + days // 366
    while days_before_year(year + 1) <= days:
        year += 1
    c = day_string(name, rule, year)[days - days_before_year(year)]
    if c == "1" or (c == "2" and seconds >= rule["st"]) or (c == "3" and seconds < rule["et"] - rule["dst"]):
        return rule["gmt"] + rule["dst"]
    return rule["gmt"]


def zone_offset(zone, t):
    return int(datetime.datetime.fromtimestamp(t, zone).utcoffset().total_seconds())


def verify(name, rule, zone, first_year):
    """None when the model agrees with zoneinfo, else the first difference."""
    t = int(datetime.datetime(first_year, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    end = int(datetime.datetime(LAST_YEAR + 1, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
    prev_t, prev_zone, prev_model = None, None, None
    while t < end:
        z, m = zone_offset(zone, t), model_offset(name, rule, t)
        if z != m:
            return f"offset {m} instead of {z} at {t}"
        if prev_t is not None and (z != prev_zone or m != prev_model):
            # Find zoneinfo's change to the second; the model must change there too.
            lo, hi = prev_t, t
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if zone_offset(zone, mid) == prev_zone:
                    lo = mid
                else:
                    hi = mid
            for probe in (lo, hi):
                if zone_offset(zone, probe) != model_offset(name, rule, probe):
                    return f"change differs near {probe}"
        prev_t, prev_zone, prev_model = t, z, m
        t += 86400
    return None


def clock(seconds):
    return f"{seconds // 3600:02d}:{seconds % 3600 // 60:02d}"


def zone_xml(name, rule, twelve_hour):
    lines = [f'  <zone name="{name}">',
             f"    <gmt_offset>{rule['gmt']}</gmt_offset>",
             f"    <dst_offset>{rule['dst']}</dst_offset>"]
    if rule["dst"]:
        for prefix, m, d, w, k, t in (("start", "sm", "sd", "sw", "sk", "st"),
                                      ("stop", "em", "ed", "ew", "ek", "et")):
            week = "last" if rule[k] == 9 else str(rule[k])
            lines += [f"    <dst_{prefix}_month>{rule[m]}</dst_{prefix}_month>",
                      f"    <dst_{prefix}_day>{rule[d]}</dst_{prefix}_day>",
                      f"    <dst_{prefix}_day_of_week>{rule[w]}</dst_{prefix}_day_of_week>",
                      f"    <dst_{prefix}_week_of_month>{week}</dst_{prefix}_week_of_month>",
                      f"    <dst_{prefix}_time>{clock(rule[t])}</dst_{prefix}_time>"]
    if twelve_hour:
        lines.append("    <ampm>12</ampm>")
    lines.append("  </zone>")
    return "\n".join(lines)


def tzdata_version(directory):
    path = os.path.join(directory, "tzdata.zi")
    try:
        with open(path) as f:
            first = f.readline()
        return first.split()[-1] if first.startswith("# version") else "unknown"
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "web", "files", "timezones.xml"))
    parser.add_argument("--zoneinfo", default="/usr/share/zoneinfo")
    parser.add_argument("--first-year", type=int, default=datetime.date.today().year)
    args = parser.parse_args()

    zones = []
    with open(os.path.join(args.zoneinfo, "zone.tab")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            zones.append((fields[2], fields[0]))

    written, skipped = [], []
    for name, country in sorted(set(zones)):
        footer = read_footer(os.path.join(args.zoneinfo, name))
        entry = parse_tz_string(footer) if footer else None
        if entry is None or not expressible(entry):
            skipped.append((name, f"rule {footer!r} not expressible"))
            continue
        gmt, dst, start, stop = entry
        rule = {"gmt": gmt, "dst": dst}
        if dst:
            for prefix, (month, week, weekday, seconds) in (("s", start), ("e", stop)):
                rule[prefix + "m"] = month
                rule[prefix + "d"] = 0
                rule[prefix + "w"] = weekday + 1
                rule[prefix + "k"] = 9 if week == 5 else week
                rule[prefix + "t"] = seconds
        problem = verify(name, rule, zoneinfo.ZoneInfo(name), args.first_year)
        if problem:
            skipped.append((name, problem))
            continue
        written.append((gmt, name, rule, country in TWELVE_HOUR_COUNTRIES))

    written.sort(key=lambda z: (z[0], z[1]))
    # GMT is built in; naming it here puts it among the zones of offset 0.
    written.insert(next(i for i, z in enumerate(written) if z[0] >= 0),
                   (0, "GMT", {"gmt": 0, "dst": 0}, False))
    body = "\n".join(zone_xml(name, rule, twelve) for _, name, rule, twelve in written)
    text = ('<?xml version="1.0" encoding="utf-8"?>\n'
            f"<!-- Time zones of the system, west to east. Generated by tools/make_timezones.py "
            f"from the tz database {tzdata_version(args.zoneinfo)}, checked {args.first_year} "
            f"to {LAST_YEAR}. Weekdays: 1 Sunday to 7 Saturday; a start time is read on the "
            f"standard clock, a stop time on the daylight clock. -->\n"
            f'<timezones>\n{body}\n</timezones>\n')
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "w") as f:
        f.write(text)
    for name, why in skipped:
        print(f"skipped {name}: {why}", file=sys.stderr)
    print(f"{len(written)} zones written to {args.output}, {len(skipped)} skipped", file=sys.stderr)


if __name__ == "__main__":
    main()
