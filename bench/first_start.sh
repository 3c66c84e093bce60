#!/usr/bin/env bash
# The first start on tables written without a version: ACCOUNTS extensions
# (three row files each) that the start-up's database upgrade rewrites, then
# a second start on the upgraded tables. Each start is timed from the launch
# to the log line that ends the start-up ("Working Directory is"), and the
# machine's load average is printed beside it, since the syncs of the
# upgrade depend on what else the disk does. The server runs in a network
# namespace with only loopback, so its ports meet nothing else. Run as root
# from the checkout:
#   bash bench/first_start.sh
#
# Environment: ACCOUNTS (default 10000), VANTREL (a built executable;
# default: built here), WORK_DIR_PARENT (where the working folder goes;
# default /var/tmp, a disk, since a tmpfs hides the cost of the syncs).
set -euo pipefail
cd "$(dirname "$0")/.."

ACCOUNTS=${ACCOUNTS:-10000}
namespace=vantrel_first_start_bench
work=$(mktemp -d "${WORK_DIR_PARENT:-/var/tmp}/first_start_bench.XXXXXX")
source bench/accounts.sh

source bench/bench_namespace.sh

# Seconds from the launch to the end of the start-up, at most 300 s.
timed_start() {
  local log=$work/start$1.log started now
  started=$(date +%s.%N)
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 30000); do
    if grep -q "Working Directory is" "$log"; then
      now=$(date +%s.%N)
      kill "$server_pid"
      wait "$server_pid" 2>/dev/null || true
      server_pid=
      awk -v a="$started" -v b="$now" 'BEGIN { printf "%.2f", b - a }'
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.01
  done
  echo "the server did not finish its start-up; its log:" >&2
  tail -20 "$log" >&2
  return 1
}

awk -v n="$ACCOUNTS" 'BEGIN { for (i = 1; i <= n; i++) print 10000 + i, "pw" 10000 + i "-Lq" }' |
  write_accounts "$work/vantrel" "$work/kamailio_db"
# A settings file without a version: the tables are taken as written by an
# old release and every account row is upgraded.
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config></pbx-config>\n' >"$work/vantrel/pbx.xml"
sync

first=$(timed_start 1)
first_load=$(cut -d' ' -f1-3 /proc/loadavg)
second=$(timed_start 2)
second_load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "first start on $ACCOUNTS accounts without a version: $first s (load average $first_load)"
echo "second start on the upgraded tables: $second s (load average $second_load)"
