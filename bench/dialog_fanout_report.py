#!/usr/bin/env python3
"""The figures of the dialog fan-out bench (bench/dialog_fanout.sh) from
the watchers' log and a capture of the messages that change 41's state:

  dialog_fanout_report.py LOG PORT COUNT GAP-MS CAPTURE

LOG holds "PORT WATCHER SECONDS STATE VERSION" per NOTIFY (dialog_watchers),
stamped by the kernel on arrival. CAPTURE is a packet capture of what sipp
sent (the caller, the callee, the publisher), stamped by the kernel on the
same clock. A change is the moment its SIP message left sipp: the caller's
INVITE with credentials (41 rings: early), the callee's 200 to the INVITE
(confirmed), the caller's BYE (terminated), or a PUBLISH whose body holds
that state. Each change owns the NOTIFYs of PORT that arrive until the next
change (the last until GAP-MS after it); for each watcher its first NOTIFY
there counts, and the change's figure is the time to the last of those.
Prints one line per state: the median and the worst over the changes of
that state of the time to the last NOTIFY in milliseconds, the median time
to the first (what the server does before its fan-out starts), the median
time from the first to the last (the fan-out itself), the watchers reached
of all, and the NOTIFYs whose document did not show the state (stale or out
of order)."""
import re
import statistics
import subprocess
import sys

log, port, watchers, gap = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]) / 1000
capture = sys.argv[5]


def sent_messages(path):
    """(time, text) of every UDP datagram in the capture."""
    fields = subprocess.run(['tshark', '-r', path, '-T', 'fields', '-e', 'frame.time_epoch', '-e', 'udp.payload'],
                            check=True, capture_output=True, text=True).stdout
    messages = []
    for line in fields.splitlines():
        parts = line.split('\t')
        if len(parts) == 2 and parts[1]:
            messages.append((float(parts[0]), bytes.fromhex(parts[1].replace(':', '')).decode('latin-1')))
    return messages


def header(text, name):
    m = re.search(r'^' + name + r':\s*(.*?)\r?$', text, re.M | re.I)
    return m.group(1).strip() if m else ''


changes = []  # (time, state)
seen = set()
for stamp, text in sent_messages(capture):
    first = text.split('\n', 1)[0]
    key = (header(text, 'Call-ID'), header(text, 'CSeq'), first.split(' ')[0] + first.split(' ')[1])
    if key in seen:
        continue  # a retransmission
    seen.add(key)
    cseq = header(text, 'CSeq')
    if first.startswith('INVITE ') and re.search(r'^Authorization:', text, re.M):
        changes.append((stamp, 'early'))
    elif first.startswith('SIP/2.0 200') and cseq.endswith('INVITE'):
        changes.append((stamp, 'confirmed'))
    elif first.startswith('BYE '):
        changes.append((stamp, 'terminated'))
    elif first.startswith('PUBLISH '):
        m = re.search(r'<state>(\w+)</state>', text)
        if m:
            changes.append((stamp, m.group(1)))
changes.sort()

notifies = []
with open(log) as f:
    for line in f:
        p, watcher, stamp, state, _ = line.split()
        if p == port:
            notifies.append((float(stamp), int(watcher), state))
notifies.sort()

by_state = {}
for n, (start, state) in enumerate(changes):
    end = changes[n + 1][0] if n + 1 < len(changes) else start + gap
    first = {}
    for stamp, watcher, shown in notifies:
        if start <= stamp < end and watcher not in first:
            first[watcher] = (stamp, shown)
    if not first:
        by_state.setdefault(state, []).append((None, None, 0, 0))
        continue
    last = max(t for t, _ in first.values()) - start
    earliest = min(t for t, _ in first.values()) - start
    # What a watcher sees after the call ended: vantrel's document without
    # dialogs, or the published terminated dialog.
    wrong = sum(1 for _, shown in first.values()
                if not (shown == state or (state == 'terminated' and shown in ('empty', 'none'))))
    by_state.setdefault(state, []).append((last, earliest, len(first), wrong))

for state in ('early', 'confirmed', 'terminated'):
    rows = by_state.get(state, [])
    done = [r for r in rows if r[0] is not None]
    if not done:
        print(f'{state} - - - - 0/{len(rows) * watchers} 0')
        continue
    lasts = [r[0] * 1000 for r in done]
    firsts = [r[1] * 1000 for r in done]
    spreads = [(r[0] - r[1]) * 1000 for r in done]
    reached = sum(r[2] for r in rows)
    wrong = sum(r[3] for r in rows)
    print(f'{state} {statistics.median(lasts):.2f} {max(lasts):.2f} {statistics.median(firsts):.2f} '
          f'{statistics.median(spreads):.2f} {reached}/{len(rows) * watchers} {wrong}')
