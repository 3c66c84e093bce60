#!/usr/bin/env bash
# The rate of a domain administrator's CSV list of new extensions: for each
# size in ROWS, a fresh copy of the test data's domain in a network
# namespace with only loopback, the list posted at once through the REST
# account creation, and the time until every account's row file is there.
# Prints rows per second for each size, the rate of the first and of the
# last tenth of the list (a rate that falls along the list means work that
# grows with the accounts already made), the longest answer to the OPTIONS
# sent one after another while the list was read, and the slowest of the
# sign-in pages asked for every few tenths of a second meanwhile.
#
# Usage: bash bench/account_import.sh (as root, from the checkout).
# Environment: ROWS (default "10000 100000"), VANTREL (a built executable;
# default: built here), VANTREL_DAT (its built-in web files; default beside
# it).
set -euo pipefail
cd "$(dirname "$0")/.."
ROWS=${ROWS:-"10000 100000"}
namespace=vantrel-accountimport
work=$(mktemp -d /tmp/vantrel-accountimport-XXXXXX)
source bench/bench_namespace.sh
# For its wait_listening (no nginx is started here).
source bench/nginx_peer.sh
VANTREL_DAT=${VANTREL_DAT:-$(dirname "$VANTREL")/vantrel.dat}

cat >"$work/probe.py" <<'PY'
import socket, sys, time, os
stop_file = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(60)
port = s.getsockname()[1]
longest = 0.0
i = 0
while not os.path.exists(stop_file):
    i += 1
    request = ("OPTIONS sip:pbx.example.test SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKbench%d;rport\r\n"
               "From: <sip:probe@127.0.0.1>;tag=b%d\r\nTo: <sip:pbx.example.test>\r\n"
               "Call-ID: bench%d@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
               "Content-Length: 0\r\n\r\n") % (port, i, i, i)
    sent = time.monotonic()
    s.sendto(request.encode(), ("127.0.0.1", 5060))
    try:
        while ("bench%d@" % i) not in s.recv(65535).decode(errors="replace"):
            pass
        longest = max(longest, (time.monotonic() - sent) * 1000)
    except socket.timeout:
        longest = max(longest, 60000.0)
    time.sleep(0.05)
print("%d OPTIONS, longest answer %.1f ms" % (i, longest))
PY

for rows in $ROWS; do
  dir=$work/run-$rows
  cp -r tests/data/two_extensions "$dir"
  cp "$VANTREL_DAT" "$dir/vantrel.dat"
  mkdir -p "$dir/admins"
  echo '<row><name>benchadm</name><domain>1</domain><password>bench-adm-Pw7</password></row>' >"$dir/admins/1.xml"
  echo 2 >"$dir/admins/index.txt"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port><pw_pass>bench-only</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation><out_of_dialog_options>true</out_of_dialog_options></pbx-config>\n' \
    >"$dir/pbx.xml"
  python3 - "$rows" "$work/list-$rows.json" <<'PY'
import json, sys
rows = int(sys.argv[1])
lines = ["type;alias;first_name;display_name;password"]
for i in range(rows):
    n = 300000 + i
    lines.append("extensions;%d;Load;Tester %d;pw-%d-Xy7" % (n, n, n))
json.dump({"csv": "\n".join(lines) + "\n"}, open(sys.argv[2], "w"))
PY
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel-$rows.log" 2>&1 &
  server_pid=$!
  wait_listening 8080
  rm -f "$work/probe.stop"
  in_ns python3 "$work/probe.py" "$work/probe.stop" >"$work/probe-$rows.txt" &
  probe_pid=$!
  # The sign-in page's answer times, one a line ("none" for no 200 within
  # 60 s).
  (
    while [ ! -e "$work/probe.stop" ]; do
      answer=$(in_ns curl -s --max-time 60 -o /dev/null -w '%{http_code} %{time_total}' \
        http://127.0.0.1:8080/welcome.htm || true)
      case "$answer" in 200\ *) echo "${answer#200 }" ;; *) echo none ;; esac
      sleep 0.3
    done
  ) >"$work/sign_in-$rows.txt" &
  sign_in_pid=$!
  # The row files of "users": the two of the test data, then one for each
  # account made; sampled with the time of each sample.
  count_accounts() { ls -U "$dir/users" | grep -c '\.xml$'; }
  start=$(date +%s.%N)
  in_ns curl -s -o /dev/null --max-time 36000 -u benchadm:bench-adm-Pw7 -X POST \
    -H 'Content-Type: application/json' --data-binary @"$work/list-$rows.json" \
    http://127.0.0.1:8080/rest/domain/pbx.example.test/addacc &
  curl_pid=$!
  samples=$work/samples-$rows.txt
  : >"$samples"
  while :; do
    made=$(($(count_accounts) - 2))
    echo "$(date +%s.%N) $made" >>"$samples"
    [ "$made" -ge "$rows" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then echo "the server ended" >&2; exit 1; fi
    sleep 0.25
  done
  wait "$curl_pid" || true
  touch "$work/probe.stop"
  wait "$probe_pid" || true
  wait "$sign_in_pid" || true
  python3 - "$rows" "$start" "$samples" "$work/probe-$rows.txt" "$work/sign_in-$rows.txt" <<'PY'
import sys
rows, start = int(sys.argv[1]), float(sys.argv[2])
sign_ins = open(sys.argv[5]).read().split()
answered = [float(t) for t in sign_ins if t != "none"]
sign_in = "%d sign-in pages, slowest %.3f s, %d unanswered" % (
    len(sign_ins), max(answered, default=0.0), len(sign_ins) - len(answered))
samples = [tuple(map(float, line.split())) for line in open(sys.argv[3])]
end = samples[-1][0]
def time_at(count):
    return next(t for t, made in samples if made >= count)
tenth = rows // 10
# A tenth that passed between two samples counts as one sample's time.
first = tenth / max(time_at(tenth) - start, 0.25)
last = tenth / max(end - time_at(rows - tenth), 0.25)
print("%d rows: %.1f s, %.0f rows/s (first tenth %.0f rows/s, last tenth %.0f rows/s); %s; %s"
      % (rows, end - start, rows / (end - start), first, last, open(sys.argv[4]).read().strip(), sign_in))
PY
  kill "$server_pid"
  wait "$server_pid" || true
  server_pid=
done
