#!/usr/bin/env bash
# Dialog state fan-out: one call's state changes of extension 41 (early,
# confirmed, terminated) sent as dialog NOTIFYs to many watchers, in vantrel
# and in Kamailio's presence server (modules presence and
# presence_dialoginfo), in the same run, to the same watchers, inside a
# network namespace with only loopback.
#
# The watchers are one program (dialog_watchers): each watcher is an account
# 10001 on with a UDP port of its own; it subscribes to 41's dialog event at
# both servers (Digest at both), answers every NOTIFY, and stamps each
# arrival with the kernel's receive time. In vantrel the changes come from a
# real call: sipp as 40 calls 41, whose contact a second sipp registered and
# answers from, ringing GAP_MS ms, talking GAP_MS ms. Kamailio is a proxy
# without calls of its own, so sipp PUBLISHes the same three states of 41 to
# it, GAP_MS ms apart. A change counts from the moment its SIP message left
# sipp (the caller's INVITE with credentials, the callee's 200, the caller's
# BYE; or the PUBLISH), as a capture of sipp's packets stamps it on the
# kernel's clock that also stamps the NOTIFYs; its figure is the time until
# the last watcher has its first NOTIFY after it.
#
# For every number of watchers in SIZES it prints per server and state the
# median and the worst over ROUNDS changes of the time to the last NOTIFY,
# the median time to the first, the share of watchers reached, the server's
# CPU per NOTIFY (utime+stime of the process and its children over the
# phase, which includes the server's idle timers and, for vantrel, the call
# itself) and the watchers' own CPU per NOTIFY (a check that the measuring
# side is not the bound). Run as root from the checkout:
#   bash bench/dialog_fanout.sh
# A short run that only shows the script works:
#   SIZES=100 ROUNDS=1 bash bench/dialog_fanout.sh
#
# Environment: SIZES, ROUNDS, GAP_MS (default 1000 ms + 2 ms per watcher),
# KAMAILIO_CHILDREN, WORK_DIR_PARENT (see sip_load.sh), VANTREL and WATCHERS
# (built executables; default: built here), KEEP (keep the working folder),
# PERF (run vantrel under perf, its record perf.data in the working folder;
# with KEEP).
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-"100 500 2000"}
ROUNDS=${ROUNDS:-5}
# The pause between changes; by default it grows with the watchers, so that
# the slower server's fan-out ends before the next change.
GAP_MS=${GAP_MS:-}
KAMAILIO_CHILDREN=${KAMAILIO_CHILDREN:-2}
namespace=vantrel_fanout_bench
first_watcher_port=20000
callee_port=5090
vantrel_port=5060
kamailio_port=15060

modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
need=()
[ -e "$modules/presence_dialoginfo.so" ] || need+=(kamailio kamailio-presence-modules)
command -v dumpcap >/dev/null || need+=(tshark)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
if [ -z "${VANTREL:-}" ] || [ -z "${WATCHERS:-}" ]; then
  cmake -S . -B build-fanout -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
  ninja -C build-fanout vantrel dialog_watchers >/dev/null
  VANTREL=${VANTREL:-$PWD/build-fanout/vantrel}
  WATCHERS=${WATCHERS:-$PWD/build-fanout/bench/dialog_watchers}
fi

probe() {
  in_ns sipp -sf bench/sipp-options.xml -s probe -m 1 -r 1 -nr -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

largest=0
for size in $SIZES; do [ "$size" -gt "$largest" ] && largest=$size; done

# The accounts: the caller 40, the watched 41 and the watchers 10001 on.
{
  echo "40 pw40-Lq"
  echo "41 pw41-Lq"
  for i in $(seq 1 "$largest"); do echo "$((10000 + i)) pw$((10000 + i))-Lq"; done
} >"$work/accounts.txt"
write_accounts "$work/vantrel" "$work/kamailio_db" <"$work/accounts.txt"
tail -n +3 "$work/accounts.txt" >"$work/watchers.txt"
# Kamailio's presence tables, as its own text schema declares them; the
# configuration keeps everything in memory, but the module checks them.
for table in presentity active_watchers watchers xcap; do
  head -1 "/usr/share/kamailio/dbtext/kamailio/$table" >"$work/kamailio_db/$table"
  grep "^0:$table:" /usr/share/kamailio/dbtext/kamailio/version | cut -d: -f2- >>"$work/kamailio_db/version"
done

printf 'SEQUENTIAL\n41;[authentication username=41 password=pw41-Lq];\n' >"$work/callee.csv"

# With PERF, vantrel runs under perf (attaching to a running process may be
# refused where the kernel restricts it); its CPU figures then include
# perf's own.
if [ -n "${PERF:-}" ]; then
  printf '#!/bin/sh\nexec perf record -e cpu-clock -F 1000 -k CLOCK_REALTIME --call-graph dwarf -o %s -- %s "$@"\n' \
    "$work/perf.data" "$VANTREL" >"$work/vantrel-under-perf"
  chmod +x "$work/vantrel-under-perf"
  VANTREL=$work/vantrel-under-perf
fi
# vantrel answers OPTIONS outside a dialog, for the probe.
start_vantrel "$work/vantrel" "<out_of_dialog_options>true</out_of_dialog_options>"
vantrel_pid=$server_pid
start_kamailio bench/kamailio-presence.cfg
kamailio_pid=$server_pid
wait_for_answer "$vantrel_port"
wait_for_answer "$kamailio_port"

# 41's contact at vantrel is the callee's port.
in_ns sipp -sf bench/sipp-register.xml -inf "$work/callee.csv" -auth_uri pbx.example.test -m 1 -recv_timeout 5000 \
  -timeout 20 -i 127.0.0.1 -p "$callee_port" 127.0.0.1:"$vantrel_port" >"$work/callee_register.out" 2>&1 ||
  { echo "41's registration failed" >&2; cat "$work/callee_register.out" >&2; exit 1; }

hz=$(getconf CLK_TCK)
per_notify() { awk -v t="$1" -v n="$2" -v hz="$hz" 'BEGIN { if (n > 0) printf "%.1f", t / hz / n * 1e6; else print "-" }'; }

# The messages sipp sends from the ports in $2 captured into $1 by the
# kernel's clock, the one that stamps the NOTIFYs; returns once the capture
# runs.
capture_pid=
start_capture() {
  local file=$1 ports=$2 filter="udp and ("
  for p in $ports; do filter+="src port $p or "; done
  filter="${filter% or })"
  ip netns exec "$namespace" dumpcap -q -i lo -f "$filter" -w "$file" >"$work/dumpcap.out" 2>&1 &
  capture_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$file" ] && return 0
    sleep 0.1
  done
  echo "the capture did not start" >&2
  cat "$work/dumpcap.out" >&2
  return 1
}
stop_capture() {
  kill -INT "$capture_pid" 2>/dev/null || true
  wait "$capture_pid" 2>/dev/null || true
}

printf '%-8s %-9s %-10s %22s %9s %10s %12s %12s %13s\n' watchers server state "last NOTIFY ms med/max" \
  "first ms" "fan-out ms" reached "CPU/NOTIFY" "watchers' CPU" >"$work/table"
summary=()
for size in $SIZES; do
  gap=${GAP_MS:-$((1000 + 2 * size))}
  sed "s/GAP_MS/$gap/g" bench/sipp-dialog-caller.xml >"$work/caller.xml"
  sed "s/GAP_MS/$gap/g" bench/sipp-dialog-callee.xml >"$work/callee.xml"
  sed -e "s/GAP_MS/$gap/g" -e "s/ROUNDS/$ROUNDS/g" bench/sipp-dialog-publish.xml >"$work/publish.xml"
  echo "$size watchers: subscribing" >&2
  # Started without the in_ns function, so that $! is the watchers' own
  # process (ip netns exec becomes it), the one SIGTERM must reach.
  ip netns exec "$namespace" env WATCHERS_DEBUG="${WATCHERS_DEBUG:-}" "$WATCHERS" "$size" "$first_watcher_port" "$work/watchers.txt" 41 pbx.example.test "$work/notify$size.log" \
    "$vantrel_port" "$kamailio_port" >"$work/watchers$size.out" 2>"$work/watchers$size.err" &
  watcher_pid=$!
  for _ in $(seq 1 $((1200 + size))); do
    grep -q ready "$work/watchers$size.out" && break
    kill -0 "$watcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q ready "$work/watchers$size.out"; then
    echo "the watchers did not get ready" >&2
    cat "$work/watchers$size.err" >&2
    exit 1
  fi

  echo "$size watchers: $ROUNDS calls through vantrel" >&2
  start_capture "$work/vantrel$size.pcap" "5070 $callee_port"
  in_ns sipp -aa -sf "$work/callee.xml" -i 127.0.0.1 -p "$callee_port" -mi 127.0.0.1 -mp 7000 -nostdin -m "$ROUNDS" \
    127.0.0.1:"$vantrel_port" >"$work/callee$size.out" 2>&1 &
  callee_pid=$!
  v0=$(cpu_ticks "$vantrel_pid") w0=$(cpu_ticks "$watcher_pid")
  in_ns sipp -aa -sf "$work/caller.xml" -au 40 -ap pw40-Lq -auth_uri 41@pbx.example.test -m "$ROUNDS" -l 1 -r 100 \
    -mi 127.0.0.1 -mp 7100 -recv_timeout 10000 -timeout $((ROUNDS * gap * 4 / 1000 + 30)) -nostdin \
    -i 127.0.0.1 -p 5070 127.0.0.1:"$vantrel_port" \
    >"$work/caller$size.out" 2>&1 || echo "  (a call failed: $work/caller$size.out)" >&2
  v1=$(cpu_ticks "$vantrel_pid") w1=$(cpu_ticks "$watcher_pid")
  wait "$callee_pid" 2>/dev/null || echo "  (the callee failed: $work/callee$size.out)" >&2
  stop_capture

  echo "$size watchers: $ROUNDS call states PUBLISHed to Kamailio" >&2
  start_capture "$work/kamailio$size.pcap" 5071
  k0=$(cpu_ticks "$kamailio_pid") w2=$(cpu_ticks "$watcher_pid")
  in_ns sipp -sf "$work/publish.xml" -m 1 -recv_timeout 10000 -timeout $((ROUNDS * gap * 4 / 1000 + 30)) \
    -nostdin -i 127.0.0.1 -p 5071 127.0.0.1:"$kamailio_port" \
    >"$work/publish$size.out" 2>&1 || echo "  (a PUBLISH failed: $work/publish$size.out)" >&2
  k1=$(cpu_ticks "$kamailio_pid") w3=$(cpu_ticks "$watcher_pid")
  stop_capture

  kill -TERM "$watcher_pid"
  wait "$watcher_pid" || { echo "the watchers failed" >&2; cat "$work/watchers$size.err" >&2; exit 1; }

  for server in vantrel kamailio; do
    if [ $server = vantrel ]; then
      port=$vantrel_port ticks=$((v1 - v0)) own=$((w1 - w0))
    else
      port=$kamailio_port ticks=$((k1 - k0)) own=$((w3 - w2))
    fi
    notifies=$(awk -v p="$port" '$1 == p { n++ } END { print n + 0 }' "$work/notify$size.log")
    python3 bench/dialog_fanout_report.py "$work/notify$size.log" "$port" "$size" "$gap" "$work/$server$size.pcap" \
      >"$work/report$size$server"
    while read -r state median worst first spread reached wrong; do
      printf '%-8s %-9s %-10s %22s %9s %10s %12s %12s %13s\n' "$size" "$server" "$state" "$median / $worst" \
        "$first" "$spread" "$reached" "$(per_notify "$ticks" "$notifies") us" "$(per_notify "$own" "$notifies") us" \
        >>"$work/table"
      [ "$wrong" = 0 ] || echo "  ($server, $state: $wrong first NOTIFYs did not show the state)" >&2
    done <"$work/report$size$server"
  done
  # The ratios per state of Kamailio's medians over vantrel's (above 1:
  # vantrel is sooner): the time to the last NOTIFY, and the fan-out alone
  # (first to last NOTIFY).
  summary+=("$(paste "$work/report${size}vantrel" "$work/report${size}kamailio" |
    awk -v size="$size" '{
      last = last (NR > 1 ? ", " : "") sprintf("%s %.2f", $1, $9 / ($2 > 0 ? $2 : 1))
      spread = spread (NR > 1 ? ", " : "") sprintf("%s %.2f", $1, $12 / ($5 > 0 ? $5 : 1))
    } END { printf "%s watchers, kamailio/vantrel: last NOTIFY %s; fan-out %s", size, last, spread }')")
done

cat "$work/table"
for line in "${summary[@]}"; do echo "$line"; done
