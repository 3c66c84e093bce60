#!/usr/bin/env bash
# The SMTP client beside Python's smtplib, in a network namespace of its own:
#  1. 1,000 e-mails to an aiosmtpd sink that holds every reply back 50 ms,
#     from our client (bench/mail_sender.cpp) and then from smtplib sending
#     the same messages one per connection, to the same sink in the same run.
#     Goal: our delivery rate ahead of smtplib's; every e-mail arrives once.
#  2. 10,000 e-mails queued while the sink is down: resident memory flat
#     while they wait (the client backs off), all delivered once it is back.
# Usage: bench/mail_smtp.sh [COUNT] (as root, from the source folder).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
namespace=vantrel-mailbench
work=$(mktemp -d /tmp/vantrel-mailbench-XXXXXX)
python=/usr/bin/python3
sink_script=$PWD/tests/support/smtp_sink.py
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
ninja -C build-bench mail_sender >/dev/null
sender=$PWD/build-bench/bench/mail_sender
sink_pid=
cleanup() {
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
in_ns() { ip netns exec "$namespace" "$@"; }

start_sink() {  # port outfile options...
  local port=$1 out=$2
  shift 2
  # Not through in_ns: a function in the background is a subshell, so $!
  # would not be the sink and stopping it would leave the sink running.
  ip netns exec "$namespace" "$python" "$sink_script" "$port" "$out" "$@" > "$work/sink-$port.out" 2>&1 &
  sink_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/sink-$port.out" 2>/dev/null && return 0; sleep 0.1; done
  echo "sink did not start" >&2; cat "$work/sink-$port.out" >&2; exit 1
}
stop_sink() { kill "$sink_pid" 2>/dev/null || true; wait "$sink_pid" 2>/dev/null || true; sink_pid=; }

# Arrivals per sender: how many e-mails, and whether each subject came once.
arrivals() {  # outfile sender
  "$python" - "$1" "$2" <<'PY'
import base64, collections, email, json, sys
subjects = collections.Counter()
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry.get("from") != sys.argv[2]:
        continue
    subjects[email.message_from_bytes(base64.b64decode(entry["data"]))["subject"]] += 1
print("%d arrived, %d distinct, %d more than once" % (sum(subjects.values()), len(subjects),
      sum(1 for n in subjects.values() if n > 1)))
PY
}

echo "== $count e-mails, sink replies held back 50 ms"
start_sink 2525 "$work/slow.jsonl" --delay 50
(cd "$work" && in_ns "$sender" deliver "$count" 127.0.0.1:2525) | tee "$work/ours.txt"
echo "ours:    $(arrivals "$work/slow.jsonl" pbx-bench@example.test)"
in_ns "$python" - "$count" <<'PY' | tee "$work/smtplib.txt"
import smtplib, sys, time
count = int(sys.argv[1])
body = "".join(chr(ord("a") + line) * 70 + "\r\n" for line in range(14))
start = time.monotonic()
for n in range(count):
    message = "Subject: Bench message %d\r\nContent-Type: text/plain\r\n\r\n%s" % (n, body)
    with smtplib.SMTP("127.0.0.1", 2525) as connection:
        connection.sendmail("pbx-python@example.test", ["sink@example.test"], message)
elapsed = time.monotonic() - start
print("smtplib: %d sent in %.2f s: %.2f e-mails per second" % (count, elapsed, count / elapsed))
PY
echo "smtplib: $(arrivals "$work/slow.jsonl" pbx-python@example.test)"
ours_rate=$(sed -n 's/.*: \([0-9.]*\) e-mails per second/\1/p' "$work/ours.txt")
smtplib_rate=$(sed -n 's/.*: \([0-9.]*\) e-mails per second/\1/p' "$work/smtplib.txt")
echo "ratio ours/smtplib: $(awk -v a="$ours_rate" -v b="$smtplib_rate" 'BEGIN { printf "%.2f", a / b }')"
stop_sink

echo "== 10000 e-mails waiting for a stopped sink"
(cd "$work" && in_ns "$sender" wait 10000 127.0.0.1:2526 "$work/waited" 20) &
driver=$!
for _ in $(seq 600); do [ -f "$work/waited" ] && break; sleep 0.1; done
start_sink 2526 "$work/back.jsonl"
wait "$driver"
echo "ours:    $(arrivals "$work/back.jsonl" pbx-bench@example.test)"
stop_sink
