#!/usr/bin/env bash
# The domain archive import of many extensions through REST: a fresh copy of
# the test data in a network namespace with only loopback, a second domain
# as the target, TAKEN of the archive's numbers already held by the first
# domain, and the archive PUT at once. Prints the rate of the first and the
# last tenth of the accounts (a rate that falls along the archive means
# work that grows with the accounts already made), the longest answer of
# the sign-in page asked one request after another meanwhile, the server's
# resident memory before the import and after it, what the import's status
# names as made and refused, and then, on a second fresh copy, how long the
# server takes to end on SIGTERM sent STOP_AFTER seconds into the import.
#
# Usage: bash bench/domain_import.sh (as root, from the checkout).
# Environment: ROWS (default 80000), TAKEN (default 3), STOP_AFTER (default
# 5), VANTREL (a built executable; default: built here), VANTREL_DAT (its
# built-in web files; default beside it).
set -euo pipefail
cd "$(dirname "$0")/.."
ROWS=${ROWS:-80000}
TAKEN=${TAKEN:-3}
STOP_AFTER=${STOP_AFTER:-5}
first_number=400000
namespace=vantrel-domainimport
work=$(mktemp -d /tmp/vantrel-domainimport-XXXXXX)
source bench/bench_namespace.sh
source bench/nginx_peer.sh
VANTREL_DAT=${VANTREL_DAT:-$(dirname "$VANTREL")/vantrel.dat}

python3 tests/wiring/domain_archive_maker.py "$ROWS" "$first_number" "$work/domain.tar"

cat >"$work/probe.py" <<'PY'
import os, sys, time, urllib.request
stop_file = sys.argv[1]
longest = 0.0
asked = 0
while not os.path.exists(stop_file):
    asked += 1
    sent = time.monotonic()
    try:
        urllib.request.urlopen("http://127.0.0.1:8080/welcome.htm", timeout=60).read()
        longest = max(longest, time.monotonic() - sent)
    except Exception:
        longest = max(longest, 60.0)
    time.sleep(0.05)
print("sign-in page asked %d times, longest answer %.3f s" % (asked, longest))
PY

# A fresh working folder: the test data, the system administrator, the
# target domain and the first domain's accounts holding TAKEN of the
# archive's numbers (spread over it).
prepare() {
  local dir=$1
  cp -r tests/data/two_extensions "$dir"
  cp "$VANTREL_DAT" "$dir/vantrel.dat"
  mkdir -p "$dir/admins"
  echo '<row><name>sysadm</name><password>sys-bench-Pw7</password></row>' >"$dir/admins/1.xml"
  echo 2 >"$dir/admins/index.txt"
  echo '<row><name>target.example.test</name></row>' >"$dir/domains/2.xml"
  echo 3 >"$dir/domains/index.txt"
  echo '<row><domain>2</domain><name>target.example.test</name></row>' >"$dir/domain_alias/3.xml"
  echo 4 >"$dir/domain_alias/index.txt"
  local id=10
  for ((t = 1; t <= TAKEN; t++)); do
    local number=$((first_number + t * ROWS / (TAKEN + 1)))
    echo "<row><alias>$id</alias><domain>1</domain><type>extensions</type><id>$id</id></row>" >"$dir/users/$id.xml"
    echo "<row><user>$id</user><domain>1</domain><name>$number</name><display>$number</display></row>" \
      >"$dir/user_alias/$id.xml"
    echo "<row></row>" >"$dir/extensions/$id.xml"
    id=$((id + 1))
  done
  for table in users user_alias extensions; do echo $id >"$dir/$table/index.txt"; done
  printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port><pw_pass>bench-only</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation><languages_web>en</languages_web></pbx-config>\n' \
    >"$dir/pbx.xml"
}
rss_mb() { awk '/VmRSS/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status"; }
status_url=http://127.0.0.1:8080/rest/system/domains/target.example.test/import
put_archive() {
  in_ns curl -s -o "$work/put.json" -w '%{http_code}' --max-time 600 -u sysadm:sys-bench-Pw7 -X PUT \
    --data-binary @"$work/domain.tar" http://127.0.0.1:8080/rest/system/domains/target.example.test
}

dir=$work/run
prepare "$dir"
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel.log" 2>&1 &
server_pid=$!
wait_listening 8080
sleep 1
before=$(rss_mb)
rm -f "$work/probe.stop"
in_ns python3 "$work/probe.py" "$work/probe.stop" >"$work/probe.txt" &
probe_pid=$!
start=$(date +%s.%N)
code=$(put_archive)
answered=$(date +%s.%N)
samples=$work/samples.txt
: >"$samples"
count_accounts() { grep -l '<domain>2</domain>' "$dir"/users/*.xml 2>/dev/null | wc -l; }
while :; do
  echo "$(date +%s.%N) $(ls -U "$dir/users" | grep -c '\.xml$')" >>"$samples"
  state=$(in_ns curl -s --max-time 20 -u sysadm:sys-bench-Pw7 "$status_url" || true)
  case "$state" in *'"state":"running"'*) ;; *) break ;; esac
  if ! kill -0 "$server_pid" 2>/dev/null; then echo "the server ended" >&2; exit 1; fi
  sleep 0.5
done
end=$(date +%s.%N)
touch "$work/probe.stop"
wait "$probe_pid" || true
sleep 2
after=$(rss_mb)
echo "$state" >"$work/status.json"
python3 - "$ROWS" "$start" "$answered" "$end" "$samples" "$work/probe.txt" "$code" "$before" "$after" "$work/status.json" <<'PY'
import json, sys
rows, start, answered, end = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
# Row files of "users": the test data's and the taken ones first.
samples = [tuple(map(float, line.split())) for line in open(sys.argv[5])]
base = samples[0][1] if samples else 0
made_at = [(t, n - base) for t, n in samples]
def time_at(count):
    return next((t for t, made in made_at if made >= count), end)
total = made_at[-1][1] if made_at else 0
tenth = total // 10
first = tenth / max(time_at(tenth) - answered, 0.5)
last = tenth / max(time_at(total) - time_at(total - tenth), 0.5)
status = json.load(open(sys.argv[10]))
print("%d accounts: PUT answered %s after %.1f s; import ended after %.1f s (%.0f rows/s; first tenth %.0f rows/s, "
      "last tenth %.0f rows/s)" % (rows, sys.argv[7], answered - start, end - start, rows / (end - start), first, last))
print(open(sys.argv[6]).read().strip())
print("resident memory %s MB before, %s MB after" % (sys.argv[8], sys.argv[9]))
print("status: made %s, refused %s: %s" % (status.get("made"), status.get("refused"),
      "; ".join("%s: %s" % (r["row"], r["reason"]) for r in status.get("refusals", []))))
PY
kill "$server_pid"
wait "$server_pid" || true
server_pid=

dir=$work/stop
prepare "$dir"
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel-stop.log" 2>&1 &
server_pid=$!
wait_listening 8080
put_archive >/dev/null
sleep "$STOP_AFTER"
signalled=$(date +%s.%N)
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=
python3 -c "import sys; print('SIGTERM %s s into the import: the server ended after %.2f s' % (sys.argv[1], float(sys.argv[3]) - float(sys.argv[2])))" \
  "$STOP_AFTER" "$signalled" "$(date +%s.%N)"
