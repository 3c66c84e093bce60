#!/usr/bin/env bash
# Relayed G.711 calls on one core: vantrel's media engine beside Debian's
# rtpengine (user-space forwarding, no kernel module), both fed the same
# streams by rtp_load in the same run, with a plain UDP echo of the same
# packets as the ceiling of the machine. Everything runs in a network
# namespace with only loopback; the relay under test is pinned to one CPU
# (RELAY_CPU), the load generator to others (LOAD_CPUS).
#
# Each call is two streams of 20 ms PCMU packets, one each way. The call
# count rises through the steps until a step loses a packet, delivers one
# later than LATE_MS after it was sent, or the generator itself falls
# behind; each step gets ATTEMPTS tries, since a shared machine has hiccups
# of its own. For each relay it prints the highest clean call count, the CPU
# the relay used at it (share of its core, per call and per packet), its
# resident memory per call and the transit times. vantrel's port table holds
# 512 legs, so its steps stop at 256 calls; its capacity per core is then
# the projection from its CPU per call. Run as root from the checkout:
#   bash bench/rtp_relay.sh
#
# Environment: STEPS (call counts, rising), VANTREL_STEPS (the same for
# vantrel, at most 256), SECONDS_PER_STEP, WARMUP, ATTEMPTS, LATE_MS,
# RELAY_CPU, LOAD_CPUS, SOCKETS (load generator sockets per side),
# BUILD (a build folder with the bench targets; default: built here).
set -euo pipefail
cd "$(dirname "$0")/.."

STEPS=${STEPS:-"250 500 750 1000 1250 1500 1750 2000 2500 3000"}
VANTREL_STEPS=${VANTREL_STEPS:-"64 128 192 256"}
SECONDS_PER_STEP=${SECONDS_PER_STEP:-10}
WARMUP=${WARMUP:-2}
ATTEMPTS=${ATTEMPTS:-2}
LATE_MS=${LATE_MS:-20}
RELAY_CPU=${RELAY_CPU:-2}
LOAD_CPUS=${LOAD_CPUS:-3-6}
SOCKETS=${SOCKETS:-4}
namespace=vantrel_rtp_bench
# The load generator's sockets, and the relays' port ranges above them.
load_base=10000
echo_base=12000
ng_port=22222

need=()
command -v rtpengine >/dev/null || need+=(rtpengine-daemon)
command -v ip >/dev/null || need+=(iproute2)
command -v taskset >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

if [ -z "${BUILD:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
  ninja -C build-bench -j2 rtp_load udp_echo rtp_relay_host >/dev/null
  BUILD=$PWD/build-bench
fi
load=$BUILD/bench/rtp_load
work=$(mktemp -d /tmp/rtp_relay_bench.XXXXXX)

relay_pid=
stop_relay() {
  [ -n "$relay_pid" ] || return 0
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
}
cleanup() {
  stop_relay
  ip netns pids "$namespace" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
# Background processes are started with ip netns exec itself, not through
# this function, so that $! is the process and not a subshell around it.
in_ns() { ip netns exec "$namespace" "$@"; }

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
resident_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
now_ms() { date +%s%3N; }

# Starts the relay for a step and leaves the calls file in $work/calls.
# Prints nothing; fails when the relay did not come up.
start_relay() {
  local kind=$1 calls=$2
  case $kind in
    vantrel)
      ip netns exec "$namespace" taskset -c "$RELAY_CPU" "$BUILD/bench/rtp_relay_host" --calls "$calls" --peer-base "$load_base" \
        --peer-sockets "$SOCKETS" --port-begin 20000 --port-end 30000 --out "$work/calls" >"$work/relay.log" 2>&1 &
      relay_pid=$!
      for _ in $(seq 1 100); do grep -q ready "$work/relay.log" 2>/dev/null && return 0; sleep 0.1; done
      return 1
      ;;
    rtpengine)
      # One worker thread, and the whole process on the one CPU; kernel
      # table -1: user-space forwarding only.
      ip netns exec "$namespace" taskset -c "$RELAY_CPU" rtpengine -f -E -L 3 -i 127.0.0.1 -n 127.0.0.1:$ng_port -m 30000 -M 60000 \
        --num-threads=1 --table=-1 --timeout=300 >"$work/relay.log" 2>&1 &
      relay_pid=$!
      sleep 1
      in_ns python3 bench/rtpengine_ng.py setup $ng_port "$calls" "$load_base" "$SOCKETS" "$work/calls"
      ;;
    echo)
      ip netns exec "$namespace" taskset -c "$RELAY_CPU" "$BUILD/bench/udp_echo" --base "$echo_base" --sockets 64 >"$work/relay.log" 2>&1 &
      relay_pid=$!
      for _ in $(seq 1 50); do grep -q ready "$work/relay.log" 2>/dev/null && break; sleep 0.1; done
      awk -v n="$calls" -v b="$echo_base" 'BEGIN { for (i = 0; i < n; i++) print b + i % 64, b + i % 64 }' >"$work/calls"
      ;;
  esac
}

# One step: relay up, load, relay down. Leaves the load line in
# $work/result and "cpu_share rss_kb" of the relay in $work/usage.
run_step() {
  local kind=$1 calls=$2 extra=() before after start end status=0
  [ "$kind" = echo ] && extra=(--echo)
  start_relay "$kind" "$calls" || { stop_relay; return 1; }
  before=$(cpu_ticks "$relay_pid")
  start=$(now_ms)
  in_ns taskset -c "$LOAD_CPUS" "$load" --calls "$work/calls" --base "$load_base" --sockets "$SOCKETS" \
    --seconds "$SECONDS_PER_STEP" --warmup "$WARMUP" --late-ms "$LATE_MS" "${extra[@]}" >"$work/result" || status=1
  end=$(now_ms)
  after=$(cpu_ticks "$relay_pid")
  echo "$(awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v ms=$((end - start)) \
    'BEGIN { printf "%.4f", d / hz / (ms / 1000) }') $(resident_kb "$relay_pid")" >"$work/usage"
  [ "$kind" = rtpengine ] && in_ns python3 bench/rtpengine_ng.py delete $ng_port "$calls" || true
  stop_relay
  return $status
}

field() { tr ' ' '\n' <"$work/result" | awk -F= -v k="$1" '$1 == k { print $2 }'; }

# Steps up through the call counts; prints one summary line for the relay:
# kind, highest clean calls, CPU share there, RSS there, p99 and max transit,
# and the RSS at the first step (for memory per call).
measure() {
  local kind=$1 steps=$2 best=0 best_cpu=0 best_rss=0 best_p99=0 best_max=0 first_calls=0 first_rss=0
  for calls in $steps; do
    local passed=no
    for attempt in $(seq 1 "$ATTEMPTS"); do
      if run_step "$kind" "$calls"; then passed=yes; break; fi
    done
    read -r cpu rss <"$work/usage"
    echo "  $kind $calls calls: $([ $passed = yes ] && echo clean || echo "NOT clean") (attempt $attempt)," \
      "relay CPU $(awk -v c="$cpu" 'BEGIN { printf "%.1f%%", c * 100 }'), RSS $((rss / 1024)) MB: $(cat "$work/result")" >&2
    if [ "$first_calls" = 0 ]; then first_calls=$calls; first_rss=$rss; fi
    [ $passed = yes ] || break
    best=$calls best_cpu=$cpu best_rss=$rss best_p99=$(field p99_us) best_max=$(field max_us)
  done
  echo "$kind $best $best_cpu $best_rss $best_p99 $best_max $first_calls $first_rss"
}

results=()
for kind in echo vantrel rtpengine; do
  echo "$kind:" >&2
  case $kind in
    vantrel) results+=("$(measure vantrel "$VANTREL_STEPS")") ;;
    *) results+=("$(measure "$kind" "$STEPS")") ;;
  esac
done

echo
printf '%-10s %12s %10s %12s %14s %16s %18s %12s %10s\n' relay "clean calls" "packets/s" "CPU share" "CPU per call" \
  "CPU per packet" "calls per core" "RSS/call" "p99/max"
for line in "${results[@]}"; do
  read -r kind calls cpu rss p99 max first_calls first_rss <<<"$line"
  awk -v k="$kind" -v n="$calls" -v c="$cpu" -v r="$rss" -v p="$p99" -v m="$max" -v fn="$first_calls" -v fr="$first_rss" 'BEGIN {
    if (n == 0) { printf "%-10s %12s\n", k, "none clean"; exit }
    pps = n * 100
    per_call = c / n * 100
    per_packet = c / pps * 1e6
    mem = (n > fn) ? sprintf("%d B", (r - fr) * 1024 / (n - fn)) : "-"
    printf "%-10s %12d %10d %11.1f%% %13.3f%% %13.2f us %18d %12s %4d/%d us\n",
      k, n, pps, c * 100, per_call, per_packet, (c > 0 ? 1 / (c / n) : 0), mem, p, m
  }'
done
echo "(calls per core: the clean call count divided by the share of its core the relay used there;"
echo " the echo's figures are the ceiling of a forwarder on this machine; packets/s counts both directions)"
