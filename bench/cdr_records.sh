#!/usr/bin/env bash
# Ended legs per second through the call record writer, in a network
# namespace of its own with a receiver for every destination on loopback:
# Python's http.server (tests/support/http_sink.py) for the SOAP and JSON
# records, socat for the plain TCP line, aiosmtpd (tests/support/smtp_sink.py)
# for the trunk record e-mail, and the record file in the loader's folder.
# Each run ends COUNT outside calls (two legs each: the extension's and the
# trunk's) and waits until every receiver has every record:
#   store      the same "cdrt" and "cdre" rows appended to the table store
#              alone: the ceiling
#   none       write_leg_cdr without destinations (rows, billing, graphs)
#   soap, json, cdr, file, mailto   one destination each
#   all        every destination at once
# The share of a destination is its time per leg above "none".
# Usage: bench/cdr_records.sh [COUNT] (as root, from the source folder);
# BUILD names the build folder (default build-bench, a Release build), RUNS
# the runs to make (default: all of them, in the order above).
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-500}
build=${BUILD:-build-bench}
namespace=vantrel-cdrbench
work=$(mktemp -d /tmp/vantrel-cdrbench-XXXXXX)
if [ "$build" = build-bench ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
fi
ninja -C "$build" cdr_load >/dev/null
load=$PWD/$build/bench/cdr_load
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
in_ns() { ip netns exec "$namespace" "$@"; }
lines() { [ -f "$1" ] && wc -l <"$1" || echo 0; }

# Started without the shell function, so that $! is the receiver itself.
ip netns exec "$namespace" /usr/bin/python3 tests/support/http_sink.py 8090 "$work/http.jsonl" >"$work/http.out" 2>&1 &
pids+=($!)
ip netns exec "$namespace" socat -u TCP-LISTEN:9099,bind=127.0.0.1,reuseaddr,fork "OPEN:$work/tcp.txt,creat,append" &
pids+=($!)
ip netns exec "$namespace" /usr/bin/python3 tests/support/smtp_sink.py 2525 "$work/smtp.jsonl" >"$work/smtp.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q ready "$work/http.out" 2>/dev/null && grep -q ready "$work/smtp.out" 2>/dev/null &&
    in_ns ss -H -lnt | grep -q 127.0.0.1:9099 && break
  sleep 0.1
done

legs=$((2 * count))
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
runs=" ${RUNS:-store none soap json cdr file mailto all} "
run() {
  local name=$1 destinations=$2
  shift 2
  [[ "$runs" == *" $name "* ]] || return 0
  # A run that does not drain is reported and the others still run.
  in_ns "$load" "$work/$name" "$count" "$destinations" "$@" || true
}
run store store
run none ""
run soap "soap:127.0.0.1:8090/soap" "$work/http.jsonl" $(($(lines "$work/http.jsonl") + legs))
run json "json:127.0.0.1:8090/json" "$work/http.jsonl" $(($(lines "$work/http.jsonl") + legs))
run cdr "cdr:127.0.0.1:9099" "$work/tcp.txt" $(($(lines "$work/tcp.txt") + legs))
# The record file has a header line above the legs.
run file "file:calls.csv" "$work/file/cdr/calls.csv" $((legs + 1))
run mailto "mailto:records@example.test" "$work/smtp.jsonl" $(($(lines "$work/smtp.jsonl") + legs))
run all "soap:127.0.0.1:8090/soap json:127.0.0.1:8090/json cdr:127.0.0.1:9099 file:calls.csv mailto:records@example.test" \
  "$work/http.jsonl" $(($(lines "$work/http.jsonl") + 2 * legs)) "$work/tcp.txt" $(($(lines "$work/tcp.txt") + legs)) \
  "$work/all/cdr/calls.csv" $((legs + 1)) "$work/smtp.jsonl" $(($(lines "$work/smtp.jsonl") + legs))
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
