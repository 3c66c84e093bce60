#!/usr/bin/env bash
# OPTIONS load at rising rates, first against vantrel, then against Kamailio
# with one worker, both inside a network namespace with only loopback. The
# load comes from several sipp clients at once (one sipp tops out well below
# what the servers take). For each server it prints the highest rate answered
# without a single loss and the peak resident memory at that rate; for
# vantrel also a longer load at its best rate, with its memory before, at the
# peak and 40 s after the load ended. Run as root from the checkout:
#   bash bench/sip_options.sh
#
# Both servers are also timed at one rate that both answer cleanly (CPU_RATE
# for CPU_SECONDS): their CPU time per request, which the load generators'
# share of the machine does not blur as it blurs the highest rate.
#
# With AFTER_START=yes it instead measures what a server loses right after
# its start: RUNS runs, each starting vantrel and then Kamailio afresh and
# sending each rate of RATES once (defaults: one sipp client, 3 s per rate,
# 2,000 to 16,000 requests a second). Per run and server it prints the
# requests lost at each rate, the receive-buffer overflows the namespace
# counted (and of them, the drops of the server's own sockets), the load
# average of the machine, and for vantrel the longest gap of its SIP loop
# that it logged (it logs those of 50 ms or more). VANTREL_SETTINGS: further
# pbx.xml elements (such as <thread_level>srv=1</thread_level>, which makes
# a long wait for the engine mutex write mutex.txt; KEEP=yes keeps it).
# SIPP_BUFFER: the load generator's socket buffers in bytes; 4 MiB after a
# start, where the servers' losses are measured (set it empty for sipp's own
# 64 KiB, which a burst of answers overflows in the client while the
# server's sockets drop nothing: the overflow counts tell the two apart).
#
# With BESIDE=<an earlier build> it times instead that build and VANTREL in
# turn at CPU_RATE, ROUNDS times alternating (see below).
#
# Environment: RATES (space-separated calls per second, rising), SECONDS_PER_RATE
# (length of each step), ATTEMPTS (tries per rate), CLIENTS (sipp processes
# sharing the load), LONG_SECONDS (the longer load), VANTREL (a built
# executable; default: built here).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "${AFTER_START:-}" = yes ]; then
  RATES=${RATES:-"2000 4000 8000 12000 16000"}
  SECONDS_PER_RATE=${SECONDS_PER_RATE:-3}
  CLIENTS=${CLIENTS:-1}
  SIPP_BUFFER=${SIPP_BUFFER-4194304}
fi
RUNS=${RUNS:-10}
RATES=${RATES:-"1000 2000 4000 6000 8000 10000 12000 14000 16000 20000 24000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-5}
ATTEMPTS=${ATTEMPTS:-3}
CLIENTS=${CLIENTS:-4}
LONG_SECONDS=${LONG_SECONDS:-30}
CPU_RATE=${CPU_RATE:-10000}
CPU_SECONDS=${CPU_SECONDS:-10}
namespace=vantrel_options_bench

client_args() { echo "-sf $work/options.xml"; }
probe() {
  in_ns sipp -sf "$work/options.xml" -m 1 -r 1 -nr -recv_timeout 500 -timeout 2 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

# Calls of the latest step that failed, over all clients.
step_losses() {
  for client in $(seq 1 "$CLIENTS"); do
    awk -F'|' '/Failed call/ { bad = $3 } END { print bad + 0 }' "$work/sipp$client.out"
  done | awk '{ sum += $1 } END { print sum + 0 }'
}
rcvbuf_errors() { in_ns nstat -asz UdpRcvbufErrors | awk '/UdpRcvbufErrors/ { print $2 + 0 }'; }
# Datagrams the server's own sockets on the port dropped (the last column of
# the system's socket table), apart from those of the load generators.
server_drops() {
  in_ns cat /proc/net/udp /proc/net/udp6 |
    awk -v port="$(printf '%04X' "$1")" '{ split($2, local, ":"); if (local[2] == port) sum += $NF } END { print sum + 0 }'
}

# The rate steps once against the server on the port: "rate:lost" per rate,
# then the receive-buffer overflows of the namespace during them.
steps_after_start() {
  local port=$1 line="" before
  before=$(rcvbuf_errors)
  for rate in $RATES; do
    clean_step "$port" "$rate" >/dev/null 2>&1 || true
    line+=" $rate:$(step_losses)"
  done
  echo "$line overflows:$(($(rcvbuf_errors) - before)) (server's sockets $(server_drops "$port"))"
}

# Microseconds of server CPU per request at CPU_RATE.
cpu_per_request() { cpu_per_call "$1" "$CPU_RATE" "$CPU_SECONDS"; }

# sipp's scenario, with the bench's own Via and From host.
cp bench/sipp-options.xml "$work/options.xml"

if [ "${AFTER_START:-}" = yes ]; then
  mkdir -p "$work/vantrel"
  for run in $(seq 1 "$RUNS"); do
    rm -rf "$work/vantrel" && mkdir -p "$work/vantrel"
    # A log file, for the lines of long SIP loop gaps.
    printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><out_of_dialog_options>true</out_of_dialog_options><blacklist_attempts>1000000000</blacklist_attempts><log_filename>log.txt</log_filename>%s</pbx-config>\n' \
      "${VANTREL_SETTINGS:-}" >"$work/vantrel/pbx.xml"
    ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
    server_pid=$!
    wait_for_answer 5060
    load=$(cut -d' ' -f1 /proc/loadavg)
    vantrel_line=$(steps_after_start 5060)
    gap=$(cat "$work/vantrel"/log.txt 2>/dev/null | grep -o 'SIP thread: [0-9]* ms' |
      awk '{ if ($3 > max) max = $3 } END { print max + 0 }' || true)
    [ -n "${KEEP:-}" ] && cp "$work/vantrel.log" "$work/vantrel.$run.log"
    [ -n "${KEEP:-}" ] && [ -e "$work/vantrel/mutex.txt" ] && cp "$work/vantrel/mutex.txt" "$work/mutex.$run.txt"
    stop_server
    ip netns exec "$namespace" kamailio -DD -E -f "$root/bench/kamailio-options.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
    server_pid=$!
    wait_for_answer 15060
    kamailio_line=$(steps_after_start 15060)
    stop_server
    echo "run $run (load $load): vantrel$vantrel_line longest logged loop gap (50 ms or more): ${gap} ms; kamailio$kamailio_line"
  done
  exit 0
fi

# vantrel: answers out-of-dialog OPTIONS (setting out_of_dialog_options) and
# does not black-list the load source, as an administrator sets up a load test.
mkdir -p "$work/vantrel"
cat >"$work/vantrel/pbx.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><out_of_dialog_options>true</out_of_dialog_options><blacklist_attempts>1000000000</blacklist_attempts></pbx-config>
EOF

# With BESIDE=<an earlier build>: that build and VANTREL in turn, ROUNDS
# times alternating, each on a fresh folder, timed at CPU_RATE; the medians
# and VANTREL's ratio to the earlier build.
if [ -n "${BESIDE:-}" ]; then
  ROUNDS=${ROUNDS:-3}
  cp -a "$work/vantrel" "$work/vantrel.fresh"
  options_step() {
    rm -rf "$work/vantrel"
    cp -a "$work/vantrel.fresh" "$work/vantrel"
    ip netns exec "$namespace" "$1" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
    server_pid=$!
    wait_for_answer 5060
    clean_step 5060 1000 2 >/dev/null 2>&1 || true  # warm-up, not counted
    cpu_per_request 5060
    stop_server
  }
  earlier_runs=() now_runs=()
  for round in $(seq 1 "$ROUNDS"); do
    earlier_runs+=("$(options_step "$BESIDE")")
    now_runs+=("$(options_step "$VANTREL")")
    echo "round $round: earlier ${earlier_runs[-1]} us, now ${now_runs[-1]} us" >&2
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  earlier=$(median "${earlier_runs[@]}")
  now=$(median "${now_runs[@]}")
  echo "CPU per OPTIONS at $CPU_RATE/s (median of $ROUNDS): earlier $earlier us, now $now us"
  awk -v a="$now" -v b="$earlier" 'BEGIN { printf "ratio now/earlier: %.3f\n", a / b }'
  exit 0
fi
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
wait_for_answer 5060
echo "vantrel:" >&2
vantrel_cpu=$(cpu_per_request 5060)
clean_step 5060 1000 || true  # warm-up, not counted
read -r vantrel_rate vantrel_peak < <(highest_clean_rate 5060)
# The longer load at the best rate: memory before, at the peak, and once the
# transaction records of the load have run out (32 s) and 8 s more.
sleep 40
vantrel_before=$(resident_kb "$server_pid")
long_rate=$vantrel_rate
[ "$long_rate" -gt 0 ] || long_rate=1000
if clean_step 5060 "$long_rate" "$LONG_SECONDS"; then long_clean=yes; else long_clean=no; fi
vantrel_long_peak=$(cat "$work/peak")
sleep 40
vantrel_after=$(resident_kb "$server_pid")
stop_server

ip netns exec "$namespace" kamailio -DD -E -f "$root/bench/kamailio-options.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
server_pid=$!
wait_for_answer 15060
echo "kamailio:" >&2
kamailio_cpu=$(cpu_per_request 15060)
clean_step 15060 1000 || true  # warm-up, not counted
read -r kamailio_rate kamailio_peak < <(highest_clean_rate 15060)

echo "vantrel   highest OPTIONS rate without loss: $vantrel_rate/s, peak resident memory $((vantrel_peak / 1024)) MB"
echo "kamailio  highest OPTIONS rate without loss: $kamailio_rate/s, peak resident memory $((kamailio_peak / 1024)) MB"
echo "vantrel   ${LONG_SECONDS} s at $long_rate/s (no loss: $long_clean): resident memory $((vantrel_before / 1024)) MB before," \
  "$((vantrel_long_peak / 1024)) MB at the peak, $((vantrel_after / 1024)) MB 40 s after"
echo "CPU per request at $CPU_RATE/s: vantrel $vantrel_cpu us, kamailio $kamailio_cpu us (all its processes)"
awk -v a="$vantrel_cpu" -v b="$kamailio_cpu" 'BEGIN { if (a > 0) printf "CPU ratio kamailio/vantrel: %.2f\n", b / a }'
if [ "$kamailio_rate" -gt 0 ]; then
  awk -v a="$vantrel_rate" -v b="$kamailio_rate" 'BEGIN { printf "ratio vantrel/kamailio: %.2f\n", a / b }'
fi
