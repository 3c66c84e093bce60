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
# Environment: RATES (space-separated calls per second, rising), SECONDS_PER_RATE
# (length of each step), ATTEMPTS (tries per rate), CLIENTS (sipp processes
# sharing the load), LONG_SECONDS (the longer load), VANTREL (a built
# executable; default: built here).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

RATES=${RATES:-"1000 2000 4000 6000 8000 10000 12000 14000 16000 20000 24000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-5}
ATTEMPTS=${ATTEMPTS:-3}
CLIENTS=${CLIENTS:-4}
LONG_SECONDS=${LONG_SECONDS:-30}
CPU_RATE=${CPU_RATE:-10000}
CPU_SECONDS=${CPU_SECONDS:-10}
namespace=vantrel_options_bench
work=$(mktemp -d /tmp/sip_options_bench.XXXXXX)

need=()
command -v sipp >/dev/null || need+=(sip-tester)
command -v kamailio >/dev/null || need+=(kamailio)
command -v ip >/dev/null || need+=(iproute2)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

if [ -z "${VANTREL:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  ninja -C build-bench vantrel >/dev/null
  VANTREL=$root/build-bench/vantrel
fi

server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  ip netns pids "$namespace" 2>/dev/null | xargs -r kill 2>/dev/null || true
  # A stopping server still writes its files: wait for it before removing them.
  for _ in $(seq 1 50); do
    [ -z "$(ip netns pids "$namespace" 2>/dev/null)" ] && break
    sleep 0.1
  done
  ip netns delete "$namespace" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
in_ns() { ip netns exec "$namespace" "$@"; }

# Waits until something answers OPTIONS on the port, at most 30 s.
wait_for_answer() {
  local port=$1
  for _ in $(seq 1 60); do
    if in_ns sipp -sf "$work/options.xml" -m 1 -r 1 -nr -recv_timeout 500 -timeout 2 \
        -i 127.0.0.1 -p 25060 127.0.0.1:"$port" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.5
  done
  echo "no answer on port $port" >&2
  return 1
}

# The process and all its descendants (Kamailio's workers are grandchildren
# of the job that started it).
family() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do family "$child"; done
}

# Resident memory in kB of the server process and its children.
resident_kb() {
  local pids
  pids=$(family "$1" | paste -sd, -)
  ps -o rss= --pid "$pids" 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'
}

# Samples the server's resident memory every 0.2 s into $work/peak until
# the file $work/sampling is removed.
sample_peak() {
  local pid=$1 peak=0 now
  while [ -e "$work/sampling" ]; do
    now=$(resident_kb "$pid")
    [ "$now" -gt "$peak" ] && peak=$now
    echo "$peak" >"$work/peak"
    sleep 0.2
  done
}

# One step of load: seconds (default SECONDS_PER_RATE) at the rate, shared
# by CLIENTS sipp processes, without retransmissions, so one lost request or
# answer fails it. Also leaves the server's peak memory in $work/peak.
clean_step() {
  local port=$1 rate=$2 seconds=${3:-$SECONDS_PER_RATE}
  local share=$(((rate + CLIENTS - 1) / CLIENTS))
  local calls=$((share * seconds))
  local pids=() failed=0
  echo 0 >"$work/peak"
  touch "$work/sampling"
  sample_peak "$server_pid" &
  local sampler=$!
  for client in $(seq 1 "$CLIENTS"); do
    in_ns sipp -sf "$work/options.xml" -m "$calls" -r "$share" -rp 1000 -l "$calls" -nr \
      -recv_timeout 2000 -timeout $((seconds * 4 + 10)) -i 127.0.0.1 -p $((25060 + client)) \
      127.0.0.1:"$port" >"$work/sipp$client.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  rm -f "$work/sampling"
  wait "$sampler" 2>/dev/null || true
  return $failed
}

# CPU time in clock ticks of the server process and its descendants.
cpu_ticks() {
  for p in $(family "$1"); do awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{ sum += $1 } END { print sum + 0 }'
}

# Microseconds of server CPU per request at CPU_RATE, printed with one decimal.
cpu_per_request() {
  local port=$1 before after
  before=$(cpu_ticks "$server_pid")
  clean_step "$port" "$CPU_RATE" "$CPU_SECONDS" || echo "  (the timed load lost requests)" >&2
  after=$(cpu_ticks "$server_pid")
  awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n=$((CPU_RATE * CPU_SECONDS)) \
    'BEGIN { printf "%.1f", d / hz / n * 1e6 }'
}

# The highest rate of RATES at which every OPTIONS got its 200. A loopback
# load on a shared machine has hiccups of its own, so each rate gets up to
# ATTEMPTS tries and counts when one of them is clean; the same for both.
highest_clean_rate() {
  local port=$1 best=0
  best_peak=0
  clean_step "$port" 1000 || true  # warm-up, not counted
  for rate in $RATES; do
    local passed=no
    for attempt in $(seq 1 "$ATTEMPTS"); do
      if clean_step "$port" "$rate"; then passed=yes; break; fi
    done
    if [ $passed = yes ]; then
      best=$rate
      best_peak=$(cat "$work/peak")
      echo "  $rate/s: no loss (attempt $attempt), peak resident memory $((best_peak / 1024)) MB" >&2
    else
      echo "  $rate/s: loss in $ATTEMPTS attempts" >&2
      break
    fi
  done
  echo "$best $best_peak"
}

# sipp's scenario, with the bench's own Via and From host.
cp bench/sipp-options.xml "$work/options.xml"

# vantrel: answers out-of-dialog OPTIONS (setting out_of_dialog_options) and
# does not black-list the load source, as an administrator sets up a load test.
mkdir -p "$work/vantrel"
cat >"$work/vantrel/pbx.xml" <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><out_of_dialog_options>true</out_of_dialog_options><blacklist_attempts>1000000000</blacklist_attempts></pbx-config>
EOF
in_ns "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
wait_for_answer 5060
echo "vantrel:" >&2
vantrel_cpu=$(cpu_per_request 5060)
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
kill $(family "$server_pid") 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; server_pid=

in_ns kamailio -DD -E -f "$root/bench/kamailio-options.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
server_pid=$!
wait_for_answer 15060
echo "kamailio:" >&2
kamailio_cpu=$(cpu_per_request 15060)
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
