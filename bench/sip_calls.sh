#!/usr/bin/env bash
# Calls per second with audio both ways, first through vantrel, then through
# Kamailio as a stateful proxy, both with the same accounts inside a network
# namespace with only loopback. Caller N (extension 10000+N) calls callee N
# (20000+N): INVITE, 401 with a fresh nonce, INVITE with credentials,
# ringing, answer, CALL_MS milliseconds of audio, BYE. The callees are one sipp
# whose contacts are registered first; it answers every call and echoes the
# audio it receives (sipp's -rtp_echo), so that audio flows both ways. In
# vantrel the call runs the whole path: the engine asks the control half for
# the caller's credentials and the new call's policy, the control half
# routes it to the callee's registrations, and the engine relays the audio
# between the two legs. Kamailio relays only the signalling.
#
# For each server it prints the highest rate of RATES at which SECONDS_PER_RATE
# seconds of calls ended with at most TOLERANCE_PER_MILLE failed calls in a
# thousand (0: none at all), the peak resident
# memory at that rate, the CPU time per call at CPU_RATE, and the resident
# memory an established call costs (HELD_CALLS calls held with audio, the
# growth over the memory before them). Run as root from the checkout:
#   bash bench/sip_calls.sh
# A short run that only shows the script works:
#   RATES=20 SECONDS_PER_RATE=10 HELD_CALLS=20 ACCOUNTS=200 bash bench/sip_calls.sh
#
# With BESIDE=<an earlier build> it measures instead that build and VANTREL
# in turn, ROUNDS times alternating, each on fresh folders: the server's CPU
# per call at CPU_RATE for CPU_SECONDS, and prints the medians and VANTREL's
# ratio to the earlier build; with PEER=rtpengine it also times, in every
# round after the two builds, Kamailio with rtpengine relaying the audio
# (../shared/bench/kamailio-call-rtpengine.cfg, or PEER_CFG) the same way,
# the CPU of both processes counted (PEER_ONLY=yes: only that). Both builds
# run with the same settings (registrations not kept, VANTREL_XML added), and
# each timed step tells how many of its calls were answered and how many
# loopback packets a call took, which shows the audio relayed both ways. With
# CALLGRIND=yes each build instead runs once under valgrind's callgrind and
# the cost is its instructions per answered call over COUNTED_CALLS calls at
# CALLGRIND_RATE (all threads, counted from a zeroed count to a dump), with
# the path alone (the SIP thread's packets, both halves' link messages and
# the media threads) beside it; KEEP keeps the dumps for callgrind_annotate.
# With STRACE=yes each build runs once with strace attached over its timed
# step, which prints the system calls a call made (its CPU figure, under the
# tracer, is no measure); with PERF=yes each build (and with PEER=rtpengine
# the peer, both processes) once under perf record over its timed step, the
# reports by shared object and symbol left in the folder KEEP keeps.
#
# Environment: ACCOUNTS, RATES (calls per second, rising), SECONDS_PER_RATE,
# CALL_MS (the audio of each call), ATTEMPTS, CLIENTS, CPU_RATE, CPU_SECONDS,
# HELD_CALLS, HELD_RATE, KAMAILIO_CHILDREN, TOLERANCE_PER_MILLE, SERVERS
# ("vantrel kamailio", or one of them), WORK_DIR_PARENT (see sip_load.sh),
# VANTREL (a built executable; default: built here), VANTREL_XML (further
# pbx.xml elements for both builds in BESIDE mode), NAMESPACE (the network
# namespace, for two runs side by side).
#
# vantrel's engine holds 512 call legs, two per call through it, so at most
# 256 calls are up at once: a rate R needs calls shorter than 256/R seconds
# all told (set-up, audio and hang-up), and HELD_CALLS stays below 256. The
# engine also waits 5 ms after each call leg it starts (the callee's leg of
# every call here), so it cannot set up 200 calls a second; above the rate
# it keeps up with, its queue of commands grows and calls time out.
set -euo pipefail
cd "$(dirname "$0")/.."

ACCOUNTS=${ACCOUNTS:-5000}
RATES=${RATES:-"50 80 100 120 150 200 300 400 500 600"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-30}
CALL_MS=${CALL_MS:-300}
ATTEMPTS=${ATTEMPTS:-2}
CLIENTS=${CLIENTS:-2}
CPU_RATE=${CPU_RATE:-50}
CPU_SECONDS=${CPU_SECONDS:-10}
HELD_CALLS=${HELD_CALLS:-250}
HELD_RATE=${HELD_RATE:-50}
KAMAILIO_CHILDREN=${KAMAILIO_CHILDREN:-2}
SERVERS=${SERVERS:-"vantrel kamailio"}
# A rate counts when at most one call in a thousand failed.
TOLERANCE_PER_MILLE=${TOLERANCE_PER_MILLE:-1}
namespace=${NAMESPACE:-vantrel_call_bench}
source bench/sip_load.sh
source bench/sip_call_peers.sh
trap 'stop_callees; cleanup' EXIT

# Resident memory per established call in bytes: HELD_CALLS calls set up at
# HELD_RATE and held with audio both ways, the growth of the server's memory
# over its memory before them, taken while all are up and the transactions
# that set them up have ended (a SIP transaction is kept 32 s after its
# answer). The calls then end with their BYEs, so that the server is idle
# again for what follows. Prints the figure, or "-" when not every call was
# established.
memory_per_call() {
  local port=$1 before after established failed
  local setup=$((HELD_CALLS / HELD_RATE + 40))
  sleep 5
  before=$(resident_kb "$server_pid")
  in_ns sipp $(client_args 1) -d $(((setup + 10) * 1000)) -m "$HELD_CALLS" -l "$HELD_CALLS" -r "$HELD_RATE" \
    -rp 1000 -recv_timeout 5000 -trace_stat -stf "$work/held.csv" -fd 1 -i 127.0.0.1 -p $((25060 + CLIENTS + 1)) \
    127.0.0.1:"$port" >"$work/held.out" 2>&1 &
  local holder=$!
  sleep "$setup"
  after=$(resident_kb "$server_pid")
  established=$(stat_field "$work/held.csv" "CurrentCall")
  failed=$(stat_field "$work/held.csv" "FailedCall(C)")
  wait "$holder" 2>/dev/null || true
  if [ "$established" -ne "$HELD_CALLS" ] || [ "$failed" -ne 0 ]; then
    echo "  held calls: $established of $HELD_CALLS established, $failed failed" >&2
    echo "-"
    return
  fi
  echo $(((after - before) * 1024 / HELD_CALLS))
}

# Measures the server on the port: memory per held call, CPU per call,
# highest clean rate. The held calls come first: a rate the server cannot
# keep up with leaves it busy with the failed calls for a while.
# Prints "cpu rate peak per_call".
measure() {
  local port=$1 cpu rate peak per_call
  wait_for_answer "$port"
  start_callees "$port"
  clean_step "$port" 20 5 || echo "  (the warm-up lost calls)" >&2
  per_call=$(memory_per_call "$port")
  sleep 5
  cpu=$(cpu_per_call "$port" "$CPU_RATE" "$CPU_SECONDS")
  read -r rate peak < <(highest_clean_rate "$port")
  stop_callees
  echo "$cpu $rate $peak $per_call"
}

# One server's lines of the report: its name, what it does, and the four
# figures measure printed.
report() {
  local name=$1 doing=$2 cpu=$3 rate=$4 peak=$5 per_call=$6
  printf '%-9s highest call rate with at most %s in 1000 calls failed: %s/s, peak resident memory %s MB\n' \
    "$name" "$TOLERANCE_PER_MILLE" "$rate" $((peak / 1024))
  printf '%-9s CPU per call at %s/s: %s us (%s)\n' "$name" "$CPU_RATE" "$cpu" "$doing"
  printf '%-9s resident memory per established call: %s B (%s calls held)\n' "$name" "$per_call" "$HELD_CALLS"
}

sox -n -r 8000 -c 1 -e a-law "$work/tone.wav" synth 10 sine 440 vol 0.3
sed "s|TONE_WAV|$work/tone.wav|" bench/sipp-call-uac.xml >"$work/uac.xml"
cp bench/sipp-call-uas.xml "$work/uas.xml"
cp bench/sipp-register.xml "$work/register.xml"
make_accounts "$work/vantrel" "$work/kamailio_db"

# The instructions per answered call of the server under callgrind over
# COUNTED_CALLS calls at CALLGRIND_RATE; the dump is kept as $work/$1.callgrind.
callgrind_cost() {
  local label=$1 seconds dump answered
  seconds=$(((COUNTED_CALLS + CALLGRIND_RATE - 1) / CALLGRIND_RATE))
  rm -f "$work"/callgrind.out.*
  callgrind_control -z "$server_pid" >/dev/null
  echo 0 >"$work/succeeded"
  clean_step 5060 "$CALLGRIND_RATE" "$seconds" || echo "  (the counted load lost calls)" >&2
  # The last calls' hang-ups and the engine's reports of them.
  sleep 5
  callgrind_control -d "$server_pid" >/dev/null
  dump=$(ls -t "$work"/callgrind.out.* | head -1)
  mv "$dump" "$work/$label.callgrind"
  answered=$(cat "$work/succeeded")
  python3 - "$work/$label.callgrind" "$answered" <<'COUNT'
import re, sys
path_entries = ("handle_sip_packet", "vantrel_soap", "morvek_soap", "rtp_thread_loop", "audio_thread_loop")
names = {}
total = 0
function = None
inclusive = {}
for line in open(sys.argv[1]):
    named = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
    if named:
        if named.group(3):
            names[named.group(2)] = named.group(3)
        if named.group(1) == "fn":
            function = named.group(2)
        continue
    if line.startswith(("summary:", "totals:")):
        total = int(line.split()[1])
        continue
    if line[:1].isdigit() or line[:1] in "+-*":
        inclusive[function] = inclusive.get(function, 0) + int(line.split()[-1])
count = max(int(sys.argv[2]), 1)
path = sum(cost for key, cost in inclusive.items()
           if names.get(key, "").split("(")[0].split("'")[0] in path_entries)
print("  %d calls answered in the count; the path alone %.0f instructions each" % (count, path / count),
      file=sys.stderr)
print("%.0f" % (total / count), end="")
COUNT
}

# Packets the namespace's loopback has carried: every SIP message and every
# audio packet crosses it once, from one process to the next.
loopback_packets() {
  in_ns cat /proc/net/dev | awk '$1 == "lo:" { print $3 }'
}

# A timed step's calls answered and failed (sipp's counts over the clients)
# and the loopback packets a call, from the packet count before the step in
# $1, on stderr: a call relayed with audio both ways carries four packets
# each 20 ms (caller, relay, callee, relay, caller), one not relayed two.
timed_step_check() {
  local packets_before=$1 counts
  counts=$(for client in $(seq 1 "$CLIENTS"); do
    awk -F'|' '/Successful call/ { ok = $3 } /Failed call/ { bad = $3 } END { print ok + 0, bad + 0 }' \
      "$work/sipp$client.out"
  done | awk '{ ok += $1; bad += $2 } END { print ok + 0, bad + 0 }')
  awk -v ok="${counts% *}" -v bad="${counts#* }" -v p=$(($(loopback_packets) - packets_before)) \
    -v n=$((CPU_RATE * CPU_SECONDS)) -v ms="$CALL_MS" 'BEGIN {
      a = 4 * ms / 20; per = p / (ok > 0 ? ok : 1)
      printf "  timed step: %d of %d calls answered, %d failed, %.0f loopback packets a call (%.0f audio packets of %d ms relayed both ways)%s\n",
        ok, n, bad, per, a, ms, (per < a ? ": the audio did NOT flow both ways through the relay" : "") }' >&2
}

# strace counting the system calls of every thread of the server, attached
# before the timed step; prints its process id once every thread is traced.
start_tracer() {
  strace -c -f -qq -o "$work/$1.strace" -p "$server_pid" >/dev/null 2>&1 &
  local tracer=$! tasks traced
  for _ in $(seq 1 100); do
    tasks=$(ls /proc/"$server_pid"/task | wc -l)
    traced=$(grep -l '^TracerPid:[[:space:]]*[1-9]' /proc/"$server_pid"/task/*/status 2>/dev/null | wc -l)
    [ "$traced" -ge "$tasks" ] && break
    sleep 0.05
  done
  echo "$tracer"
}

# Stops the tracer or profiler $1, started in a subshell and so no child to
# wait for, and waits until it has written its figures and ended.
stop_tool() {
  kill -INT "$1" 2>/dev/null || true
  while kill -0 "$1" 2>/dev/null; do sleep 0.1; done
}

# Stops the tracer $2 and prints the system calls a call of the timed step
# made, the most frequent first, on stderr.
syscalls_per_call() {
  stop_tool "$2"
  awk -v n=$((CPU_RATE * CPU_SECONDS)) -v label="$1" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { name = $NF; count = $4; per[name] = count / n; total += count / n }
    END {
      printf "  %s: %.1f system calls a call:", label, total
      for (name in per) if (per[name] >= 0.5) printf " %s %.1f", name, per[name]
      printf "\n" }' "$work/$1.strace" >&2
}

# perf recording the processes $2... (all their threads) into $work/$1.perf;
# prints its process id.
start_profile() {
  local label=$1
  shift
  perf record -q -g -F 499 -o "$work/$label.perf" -p "$(echo "$@" | tr ' ' ',')" >/dev/null 2>&1 &
  echo $!
  sleep 0.5
}

# Stops the perf $2 and leaves its report by command, shared object and
# symbol in $work/$1.perf.txt; its first lines on stderr.
stop_profile() {
  stop_tool "$2"
  perf report -i "$work/$1.perf" --no-children --sort dso,sym --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' >"$work/$1.perf.txt" || true
  perf report -i "$work/$1.perf" --no-children --sort dso --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -6 | sed "s/^/  $1 by object: /" >&2 || true
  echo "  $1: perf report in $work/$1.perf.txt" >&2
}

# "user system" clock ticks of the processes $@ and their descendants.
user_system_ticks() {
  for pid in "$@"; do
    for p in $(family "$pid"); do awk '{ print $14, $15 }' "/proc/$p/stat" 2>/dev/null || true; done
  done | awk '{ u += $1; s += $2 } END { print u + 0, s + 0 }'
}

# The timed step's CPU a call in user and in system time, from the ticks
# before it in $1 and $2, of the processes $3... (on stderr).
user_system_line() {
  local user=$1 system=$2
  shift 2
  read -r now_user now_system < <(user_system_ticks "$@")
  awk -v u=$((now_user - user)) -v s=$((now_system - system)) -v hz="$(getconf CLK_TCK)" \
    -v n=$((CPU_RATE * CPU_SECONDS)) 'BEGIN { printf "  of it user %.0f us, system %.0f us a call\n", u / hz / n * 1e6, s / hz / n * 1e6 }' >&2
}

# The settings both builds run the call bench with: the guards against
# floods of new calls and a busy media CPU lifted, as an administrator sets
# up a load test, and the registrations not kept (the default of older
# builds, not of newer ones), so that both write the same rows. The setting
# touches only REGISTER, which the timed calls do not send, and an older
# build that keeps them writes every new binding before its 200, which on a
# busy disk makes the callees' registrations time out. VANTREL_XML adds
# further elements.
beside_settings="<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
beside_settings+="<save_registration>false</save_registration>${VANTREL_XML:-}"

# One build's cost of a call: CPU microseconds at CPU_RATE, or its
# instructions under callgrind.
beside_step() {
  local binary=$1 label=$2
  rm -rf "$work/vantrel"
  cp -a "$work/vantrel.fresh" "$work/vantrel"
  if [ -n "${CALLGRIND:-}" ]; then
    printf '#!/bin/sh\nexec valgrind -q --tool=callgrind --callgrind-out-file=%s/callgrind.out.%%p %s "$@"\n' \
      "$work" "$binary" >"$work/under_callgrind"
    chmod +x "$work/under_callgrind"
    binary=$work/under_callgrind
  fi
  VANTREL=$binary start_vantrel "$work/vantrel" "$beside_settings"
  # A server under callgrind takes a while to start.
  local tries=1
  [ -n "${CALLGRIND:-}" ] && tries=10
  for _ in $(seq 1 "$tries"); do wait_for_answer 5060 && break; done
  # Without the callees' contacts the calls would reach their mailboxes.
  if ! start_callees 5060; then
    stop_callees
    stop_server
    echo "not measured"
    return
  fi
  clean_step 5060 "${CALLGRIND_RATE:-20}" 5 2>/dev/null || echo "  (the warm-up lost calls)" >&2
  sleep 2
  if [ -n "${CALLGRIND:-}" ]; then
    callgrind_cost "$label"
  else
    local packets tracer= user system
    [ -n "${STRACE:-}" ] && tracer=$(start_tracer "$label")
    [ -n "${PERF:-}" ] && tracer=$(start_profile "$label" "$server_pid")
    packets=$(loopback_packets)
    read -r user system < <(user_system_ticks "$server_pid")
    cpu_per_call 5060 "$CPU_RATE" "$CPU_SECONDS"
    user_system_line "$user" "$system" "$server_pid"
    timed_step_check "$packets"
    [ -z "${STRACE:-}" ] || syscalls_per_call "$label" "$tracer"
    [ -z "${PERF:-}" ] || stop_profile "$label" "$tracer"
  fi
  stop_callees
  stop_server
  # The call records of the run, for the comparison of the two builds.
  rm -rf "$work/$label.records"
  mkdir -p "$work/$label.records"
  cp -a "$work/vantrel/cdr" "$work/vantrel/cdre" "$work/$label.records/"
}

# What the call records of a run say, without what differs from one call to
# the next (times, Call-IDs, tags, ports, SSRCs): each kind of record with
# its values and how many records hold them, the same for both builds when
# the calls, their media and their records are unchanged.
record_summary() {
  python3 - "$1" <<'RECORDS'
import collections, os, re, struct, sys
# Per record: its table, who ended it, its direction, type, codec and the
# media description of its session report (without the frame offset, which
# hangs on when the first packet came), and whether the report measured
# received media; the rest differs from one call to the next.
kept_keys = ("ct", "o", "y", "xc", "d")
counts = collections.Counter()
for table in ("cdr", "cdre"):
    folder = os.path.join(sys.argv[1], table)
    for name in os.listdir(folder):
        data = open(os.path.join(folder, name), "rb").read()
        if not data.startswith(b"TLVB"):
            continue
        fields, at = {}, 4
        while at + 2 <= len(data):
            size = struct.unpack(">H", data[at:at + 2])[0]
            key = data[at + 2:at + 2 + size].decode(errors="replace")
            at += 2 + size
            length = struct.unpack(">I", data[at:at + 4])[0]
            fields[key] = data[at + 4:at + 4 + length].decode(errors="replace")
            at += 4 + length
        summary = ["%s=%s" % (key, fields.get(key, "")) for key in kept_keys]
        report = fields.get("vq", "")
        for line in report.split("\r\n"):
            if line.startswith("SessionDesc:"):
                summary.append(re.sub(r" FO=\d+", "", line))
            if line.startswith("PacketLoss:"):
                summary.append("media measured, " + line)
        counts[table + ": " + ", ".join(summary)] += 1
for record, count in sorted(counts.items()):
    print("%5d %s" % (count, record))
RECORDS
}

# Kamailio with rtpengine beside it, both processes' CPU per call.
peer_step() {
  local before after
  in_ns rtpengine --config-file=none -f -E -L 6 -i 127.0.0.1 -n 127.0.0.1:22222 -m 20000 -M 29999 \
    --num-threads=2 --table=-1 --timeout=60 >"$work/rtpengine.log" 2>&1 &
  local relay=$!
  # Kamailio tries the relay once at its start and leaves a silent one aside
  # for a minute: the relay listens first.
  for _ in $(seq 1 100); do
    in_ns ss -uln | grep -q '127.0.0.1:22222 ' && break
    sleep 0.1
  done
  start_kamailio "${PEER_CFG:-../shared/bench/kamailio-call-rtpengine.cfg}"
  wait_for_answer 15060
  if ! start_callees 15060; then
    stop_callees
    stop_server
    kill "$relay" 2>/dev/null || true
    wait "$relay" 2>/dev/null || true
    echo "not measured"
    return
  fi
  clean_step 15060 20 5 2>/dev/null || echo "  (the warm-up lost calls)" >&2
  sleep 2
  local packets user system
  packets=$(loopback_packets)
  read -r user system < <(user_system_ticks "$server_pid" "$relay")
  local profiler=
  [ -n "${PERF:-}" ] && profiler=$(start_profile peer $(family "$server_pid") $(family "$relay"))
  before=$(($(cpu_ticks "$server_pid") + $(cpu_ticks "$relay")))
  clean_step 15060 "$CPU_RATE" "$CPU_SECONDS" || echo "  (the timed load lost calls)" >&2
  after=$(($(cpu_ticks "$server_pid") + $(cpu_ticks "$relay")))
  user_system_line "$user" "$system" "$server_pid" "$relay"
  [ -z "$profiler" ] || stop_profile peer "$profiler"
  timed_step_check "$packets"
  # A relay the proxy left aside would have had nothing to do.
  echo "  relay: $(grep -c 'offer' "$work/rtpengine.log" || true) offers logged, $(cpu_ticks "$relay") ticks of CPU" >&2
  stop_callees
  stop_server
  kill "$relay" 2>/dev/null || true
  wait "$relay" 2>/dev/null || true
  awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n=$((CPU_RATE * CPU_SECONDS)) \
    'BEGIN { printf "%.1f", d / hz / n * 1e6 }'
}

# Whether the last run of each build left the same records.
records_line() {
  record_summary "$work/earlier.records" >"$work/earlier.summary"
  record_summary "$work/now.records" >"$work/now.summary"
  if cmp -s "$work/earlier.summary" "$work/now.summary"; then
    echo "call records (media figures included) of the last runs: the same ($(awk '{ n += $1 } END { print n }' "$work/now.summary") records)"
  else
    echo "call records of the last runs differ:"
    diff "$work/earlier.summary" "$work/now.summary" || true
  fi
}

if [ -n "${BESIDE:-}" ]; then
  ROUNDS=${ROUNDS:-3}
  COUNTED_CALLS=${COUNTED_CALLS:-60}
  CALLGRIND_RATE=${CALLGRIND_RATE:-2}
  cp -a "$work/vantrel" "$work/vantrel.fresh"
  if [ -n "${CALLGRIND:-}" ]; then
    earlier=$(beside_step "$BESIDE" earlier)
    now=$(beside_step "$VANTREL" now)
    echo "instructions per call: earlier $earlier, now $now"
    records_line
    awk -v a="$now" -v b="$earlier" 'BEGIN { printf "ratio now/earlier: %.3f\n", a / b }'
    [ -n "${KEEP:-}" ] && echo "dumps: $work/earlier.callgrind $work/now.callgrind"
    exit 0
  fi
  if [ -n "${STRACE:-}" ] || [ -n "${PERF:-}" ]; then
    beside_step "$BESIDE" earlier >/dev/null
    beside_step "$VANTREL" now >/dev/null
    [ -n "${PERF:-}" ] && [ "${PEER:-}" = rtpengine ] && peer_step >/dev/null
    exit 0
  fi
  if [ "${PEER_ONLY:-}" = yes ]; then
    echo "CPU per call at $CPU_RATE/s: kamailio with rtpengine $(peer_step) us"
    exit 0
  fi
  # The peer is timed in every round beside both builds, so that all three
  # medians come from the same spans of the machine's other load.
  earlier_runs=() now_runs=() peer_runs=()
  for round in $(seq 1 "$ROUNDS"); do
    earlier_runs+=("$(beside_step "$BESIDE" earlier)")
    now_runs+=("$(beside_step "$VANTREL" now)")
    line="round $round: earlier ${earlier_runs[-1]} us, now ${now_runs[-1]} us"
    if [ "${PEER:-}" = rtpengine ]; then
      peer_runs+=("$(peer_step)")
      line+=", kamailio with rtpengine ${peer_runs[-1]} us"
    fi
    echo "$line" >&2
    figures=("${earlier_runs[-1]}" "${now_runs[-1]}")
    [ "${PEER:-}" = rtpengine ] && figures+=("${peer_runs[-1]}")
    for figure in "${figures[@]}"; do
      [[ $figure =~ ^[0-9.]+$ ]] || { echo "round $round was not measured: the callees did not register" >&2; exit 1; }
    done
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  spread() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { low = $1 } { high = $1 } END { print low "-" high }'; }
  earlier=$(median "${earlier_runs[@]}")
  now=$(median "${now_runs[@]}")
  echo "CPU per call at $CPU_RATE/s (median of $ROUNDS): earlier $earlier us ($(spread "${earlier_runs[@]}")), now $now us ($(spread "${now_runs[@]}"))"
  records_line
  awk -v a="$now" -v b="$earlier" 'BEGIN { printf "ratio now/earlier: %.3f\n", a / b }'
  if [ "${PEER:-}" = rtpengine ]; then
    peer=$(median "${peer_runs[@]}")
    echo "CPU per call at $CPU_RATE/s (median of $ROUNDS): kamailio with rtpengine $peer us ($(spread "${peer_runs[@]}"))"
    awk -v a="$now" -v b="$earlier" -v p="$peer" 'BEGIN { printf "ratio now/peer: %.2f, earlier/peer: %.2f\n", a / p, b / p }'
  fi
  exit 0
fi

vantrel_rate=0 kamailio_rate=0
# vantrel lifts its guards against floods of new calls (10 INVITEs a
# second) and against a busy media CPU, as an administrator sets up a load
# test.
if [[ " $SERVERS " == *" vantrel "* ]]; then
  start_vantrel "$work/vantrel" "<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
  echo "vantrel:" >&2
  read -r vantrel_cpu vantrel_rate vantrel_peak vantrel_call < <(measure 5060)
  stop_server
  report vantrel "signalling and audio" "$vantrel_cpu" "$vantrel_rate" "$vantrel_peak" "$vantrel_call"
fi

if [[ " $SERVERS " == *" kamailio "* ]]; then
  start_kamailio bench/kamailio-call.cfg
  echo "kamailio ($KAMAILIO_CHILDREN UDP workers, signalling only):" >&2
  read -r kamailio_cpu kamailio_rate kamailio_peak kamailio_call < <(measure 15060)
  report kamailio "signalling" "$kamailio_cpu" "$kamailio_rate" "$kamailio_peak" "$kamailio_call"
fi

if [ "$vantrel_rate" -gt 0 ] && [ "$kamailio_rate" -gt 0 ]; then
  awk -v a="$vantrel_rate" -v b="$kamailio_rate" 'BEGIN { printf "ratio vantrel/kamailio: %.2f\n", a / b }'
fi
