#!/usr/bin/env bash
# What calls leave behind in a running server: calls with audio both ways at
# RATE a second for STEPS steps of STEP_SECONDS seconds (the calls of
# sip_calls.sh: Digest, ringing, answer, CALL_MS of audio, BYE), the
# resident memory after each step, then after an idle wait in which the
# last calls' transactions end, and then that of a server started again on
# the tables the soak left (its call records among them), after a short
# warm-up of the same calls and the same idle wait. A server that keeps
# nothing of an ended call but its records levels off near what the
# restarted one holds. Each build of BUILDS runs in turn in the same run.
# Run as root from the checkout:
#   bash bench/call_memory_soak.sh
# A short run that only shows the script works:
#   STEPS=2 STEP_SECONDS=20 ACCOUNTS=200 bash bench/call_memory_soak.sh
#
# Environment: BUILDS ("name=executable" pairs, default this checkout's
# build and the last release's at /work/wt/release/vantrel), ACCOUNTS,
# RATE, STEPS, STEP_SECONDS, CALL_MS, CLIENTS, WARM_SECONDS, IDLE_SECONDS,
# NAMESPACE, WORK_DIR_PARENT (see sip_load.sh), AT_IDLE (a command run with
# the build's name, "soak" or "restart" and the server's process id once it
# is idle, before its figure is taken: a heap dump, say).
set -euo pipefail
cd "$(dirname "$0")/.."

ACCOUNTS=${ACCOUNTS:-2000}
RATE=${RATE:-25}
STEPS=${STEPS:-10}
STEP_SECONDS=${STEP_SECONDS:-60}
CALL_MS=${CALL_MS:-300}
CLIENTS=${CLIENTS:-2}
WARM_SECONDS=${WARM_SECONDS:-20}
# A SIP transaction is kept 32 s after its answer.
IDLE_SECONDS=${IDLE_SECONDS:-40}
TOLERANCE_PER_MILLE=${TOLERANCE_PER_MILLE:-1}
SECONDS_PER_RATE=$STEP_SECONDS
namespace=${NAMESPACE:-vantrel_soak_bench}
if [ -z "${BUILDS:-}" ]; then
  [ -n "${VANTREL:-}" ] || VANTREL=$PWD/build/vantrel
  BUILDS="this=$VANTREL release=/work/wt/release/vantrel"
fi
VANTREL=${VANTREL:-${BUILDS%% *}}
VANTREL=${VANTREL#*=}
source bench/sip_load.sh
source bench/sip_call_peers.sh
trap 'stop_callees; cleanup' EXIT

sox -n -r 8000 -c 1 -e a-law "$work/tone.wav" synth 10 sine 440 vol 0.3
sed "s|TONE_WAV|$work/tone.wav|" bench/sipp-call-uac.xml >"$work/uac.xml"
cp bench/sipp-call-uas.xml "$work/uas.xml"
cp bench/sipp-register.xml "$work/register.xml"
make_accounts "$work/tables" "$work/kamailio_db"

# The rows of the call records the server wrote, all tables of them.
record_rows() {
  local dir=$1
  find "$dir/cdrt" "$dir/cdre" "$dir/cdri" -name '[0-9]*.xml' 2>/dev/null | wc -l
}

# The callees' registrations last the whole soak, as the administrator of a
# soak sets up; the guards against floods of new calls and a busy media CPU
# are lifted as in sip_calls.sh.
settings="<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit><max_expires>7200</max_expires>"

# The server as build $2 named $1, on a fresh copy of the accounts: the soak,
# then the restart on what it left. Prints one line per measurement.
soak() {
  local name=$1 binary=$2 dir="$work/$1" calls=0 kb
  rm -rf "$dir"
  cp -r "$work/tables" "$dir"
  VANTREL=$binary
  start_vantrel "$dir" "$settings"
  wait_for_answer 5060
  start_callees 5060
  rm -f "$work/succeeded"
  clean_step 5060 "$RATE" "$WARM_SECONDS" || echo "  ($name: the warm-up lost calls)" >&2
  sleep "$IDLE_SECONDS"
  printf '%-8s after %6s calls: %4d MB (%d record rows)\n' "$name" "$(cat "$work/succeeded")" \
    $(($(resident_kb "$server_pid") / 1024)) "$(record_rows "$dir")"
  for step in $(seq 1 "$STEPS"); do
    clean_step 5060 "$RATE" || echo "  ($name: step $step lost calls)" >&2
    printf '%-8s after %6s calls: %4d MB\n' "$name" "$(cat "$work/succeeded")" $(($(resident_kb "$server_pid") / 1024))
  done
  sleep "$IDLE_SECONDS"
  [ -z "${AT_IDLE:-}" ] || $AT_IDLE "$name" soak "$server_pid"
  kb=$(resident_kb "$server_pid")
  printf '%-8s idle after the soak:   %4d MB (%d record rows)\n' "$name" $((kb / 1024)) "$(record_rows "$dir")"
  stop_callees
  stop_server
  # Its own pbx.xml as it left it: the column key of the rows is there.
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel.log" 2>&1 &
  server_pid=$!
  wait_for_answer 5060
  start_callees 5060
  clean_step 5060 "$RATE" "$WARM_SECONDS" || echo "  ($name restarted: the warm-up lost calls)" >&2
  sleep "$IDLE_SECONDS"
  [ -z "${AT_IDLE:-}" ] || $AT_IDLE "$name" restart "$server_pid"
  printf '%-8s restarted on its tables: %4d MB (%d record rows)\n' "$name" $(($(resident_kb "$server_pid") / 1024)) \
    "$(record_rows "$dir")"
  stop_callees
  stop_server
}

echo "calls at $RATE/s, $STEPS steps of $STEP_SECONDS s, $CALL_MS ms of audio each" >&2
for build in $BUILDS; do soak "${build%%=*}" "${build#*=}"; done
