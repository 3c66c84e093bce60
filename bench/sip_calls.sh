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
# Environment: ACCOUNTS, RATES (calls per second, rising), SECONDS_PER_RATE,
# CALL_MS (the audio of each call), ATTEMPTS, CLIENTS, CPU_RATE, CPU_SECONDS,
# HELD_CALLS, HELD_RATE, KAMAILIO_CHILDREN, TOLERANCE_PER_MILLE, SERVERS
# ("vantrel kamailio", or one of them), WORK_DIR_PARENT (see sip_load.sh),
# VANTREL (a built executable; default: built here), NAMESPACE (the network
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
