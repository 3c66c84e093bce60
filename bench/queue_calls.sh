#!/usr/bin/env bash
# Queue calls against calls placed straight to the same agents, in one run of
# vantrel inside a network namespace with only loopback.
#
# AGENTS extensions (20001 on) register one sipp as their phone; it answers
# every call, talks TALK_MS ms and hangs up. CALLERS extensions (10001 on)
# call with Digest, answer every INFO and wait for the server's BYE.
#
# 1. Waiting: the CALLERS call queue 501, whose one agent never registers,
#    and wait with music and announcements of their position (gap_time
#    "GAP_SECONDS 2"); over MEASURE_SECONDS while all of them wait, the
#    server's CPU time gives the CPU per waiting caller. They then hang up.
# 2. Direct: the CALLERS call the agents straight (caller N dials agent
#    N mod AGENTS), each agent's callers one after the other, so at most
#    AGENTS calls at once. Here every call's set-up (challenge, INVITE with
#    credentials, ringing) lies between an agent's calls; a queue's callers
#    are set up while they wait, so the queue may come out ahead.
# 3. Queue: the CALLERS call queue 500 of the AGENTS at once (at most
#    CALLERS + AGENTS call legs), waiting with music and position
#    announcements until the queue hands them to a free agent.
#
# Both rates are the calls that ended well over the wall time from the first
# INVITE to the last call's end. For the queue it also prints the failed
# calls, how long agents stayed free while callers still waited (from the
# agents' sipp trace: an agent's BYE to its next INVITE; the wrap-up time
# RECOVER_SECONDS, at least 1 s, is part of it), and the control half's CPU
# time (the main loop's thread and the "ctrl_timer" thread) per queue call
# and per queue event (the queue's log lines at level 7: entering, each
# stage, each announcement, connection; writing those lines is part of the
# cost). The load average is printed with the figures: the machine may be
# shared. Over the waiting phase's measuring window dumpcap captures the
# server's RTP to the waiting callers (at most JITTER_PACKETS packets), and
# tshark's RTP stream statistics give, over the streams, the worst maximum
# delta between frames, the worst maximum jitter and the mean jitter; the
# frames that came more than LATE_MS ms after the previous one of their
# stream are counted as well.
#
# Run as root from the checkout:
#   bash bench/queue_calls.sh
# A short run that only shows the script works:
#   CALLERS=40 AGENTS=10 bash bench/queue_calls.sh
#
# Environment: CALLERS (250), AGENTS (100), TALK_MS (4000), RATE (calls set
# up per second by the callers' sipp, 50), MEASURE_SECONDS (10), GAP_SECONDS
# (10), STAGE_SECONDS (1), RECOVER_SECONDS (1), JITTER_PACKETS (300000),
# LATE_MS (40), PROMPT_SET (the made prompt
# set: audio_en and audio_moh; default build/prompt_set), WORK_DIR_PARENT,
# VANTREL, KEEP (see sip_load.sh).
#
# vantrel's engine holds 512 call legs: the queue phase holds at most
# CALLERS + AGENTS, so keep that below 512.
set -euo pipefail
cd "$(dirname "$0")/.."

CALLERS=${CALLERS:-250}
AGENTS=${AGENTS:-100}
TALK_MS=${TALK_MS:-4000}
RATE=${RATE:-50}
MEASURE_SECONDS=${MEASURE_SECONDS:-10}
GAP_SECONDS=${GAP_SECONDS:-10}
STAGE_SECONDS=${STAGE_SECONDS:-1}
RECOVER_SECONDS=${RECOVER_SECONDS:-1}
JITTER_PACKETS=${JITTER_PACKETS:-300000}
LATE_MS=${LATE_MS:-40}
PROMPT_SET=${PROMPT_SET:-$PWD/build/prompt_set}
CLIENTS=1 SECONDS_PER_RATE=1 ATTEMPTS=1 RATES=1
namespace=vantrel_queue_bench
agent_port=5090
caller_port=25061

if [ $((CALLERS + AGENTS)) -gt 500 ]; then
  echo "CALLERS + AGENTS must stay below the engine's 512 call legs" >&2
  exit 1
fi

probe() {
  in_ns sipp -sf bench/sipp-options.xml -s probe -m 1 -r 1 -nr -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

agents_pid=
stop_agents() {
  [ -n "$agents_pid" ] || return 0
  kill $(family "$agents_pid") 2>/dev/null || true
  wait "$agents_pid" 2>/dev/null || true
  agents_pid=
}
trap 'stop_agents; cleanup' EXIT

dir=$work/vantrel
# The accounts: the callers, the agents and 30001, an agent that never
# registers; then the two queues as accounts of their own.
{
  for i in $(seq 1 "$CALLERS"); do echo "$((10000 + i)) pw$((10000 + i))-Lq"; done
  for i in $(seq 1 "$AGENTS"); do echo "$((20000 + i)) pw$((20000 + i))-Lq"; done
  echo "30001 pw30001-Lq"
} >"$work/accounts.txt"
write_accounts "$dir" "$work/kamailio_db" <"$work/accounts.txt"
extensions=$(wc -l <"$work/accounts.txt")
agent_list=$(seq -s ' ' 20001 $((20000 + AGENTS)))
mkdir -p "$dir/acds"
queue_row() {
  printf '<row><agents>%s</agents><all_agents>%s</all_agents><algorithm>idle</algorithm><delay>%s</delay>' "$1" "$1" \
    "$STAGE_SECONDS"
  printf '<recover_time>%s</recover_time><readpos>true</readpos><gap_time>%s 2</gap_time><moh>1</moh></row>' \
    "$RECOVER_SECONDS" "$GAP_SECONDS"
}
queue_row "$agent_list" >"$dir/acds/1.xml"
queue_row 30001 >"$dir/acds/2.xml"
echo 3 >"$dir/acds/index.txt"
for q in 1 2; do
  id=$((extensions + q))
  printf '<row><alias>%d</alias><domain>1</domain><type>acds</type><id>%d</id></row>' "$id" "$q" >"$dir/users/$id.xml"
  printf '<row><user>%d</user><domain>1</domain><name>%d</name><display>%d</display></row>' "$id" $((499 + q)) \
    $((499 + q)) >"$dir/user_alias/$id.xml"
done
echo $((extensions + 3)) >"$dir/users/index.txt"
echo $((extensions + 3)) >"$dir/user_alias/index.txt"
# Agents ring on their desk phones only.
for i in $(seq 1 "$extensions"); do
  sed -i 's|</row>|<cell_acd>false</cell_acd></row>|' "$dir/extensions/$i.xml"
done
mkdir -p "$dir/mohs"
printf '<row><type>file</type><file>moh.wav</file></row>' >"$dir/mohs/1.xml"
echo 2 >"$dir/mohs/index.txt"
if [ -d "$PROMPT_SET/audio_en" ] && [ -e "$PROMPT_SET/audio_moh/moh.wav" ]; then
  cp -r "$PROMPT_SET/audio_en" "$PROMPT_SET/audio_moh" "$dir/"
else
  echo "no prompt set in $PROMPT_SET (make it with: ninja -C build prompt_set): the callers hear nothing" >&2
fi

# The injection files: each caller once, to the number of its phase.
credentials() { awk '{ printf "%d;[authentication username=%d password=pw%d-Lq];%s;\n", $1, $1, $1, $2 }'; }
{
  echo SEQUENTIAL
  for i in $(seq 1 "$CALLERS"); do echo "$((10000 + i)) 501"; done | credentials
} >"$work/waiting.csv"
# The direct callers in one file per agent: the server checks that a Digest
# answer names the Request-URI, and sipp takes one -auth_uri a run.
for a in $(seq 1 "$AGENTS"); do
  {
    echo SEQUENTIAL
    for i in $(seq "$a" "$AGENTS" "$CALLERS"); do echo "$((10000 + i)) $((20000 + a))"; done | credentials
  } >"$work/direct$a.csv"
done
{
  echo SEQUENTIAL
  for i in $(seq 1 "$CALLERS"); do echo "$((10000 + i)) 500"; done | credentials
} >"$work/queue.csv"
{
  echo SEQUENTIAL
  for i in $(seq 1 "$AGENTS"); do echo "$((20000 + i))"; done | awk '{ printf "%d;[authentication username=%d password=pw%d-Lq];\n", $1, $1, $1 }'
} >"$work/agents.csv"

# The callers' waiting time before they give up: long for the calls that
# agents end, the measuring window for the queue without agents.
sed "s|HOLD_MS|600000|" bench/sipp-queue-caller.xml >"$work/caller.xml"
# A direct call whose agent's BYE never came ends this long after its
# answer (and shows among the agents' failed calls).
sed "s|HOLD_MS|$((TALK_MS + 15000))|" bench/sipp-queue-caller.xml >"$work/caller_direct.xml"
sed "s|HOLD_MS|$(((MEASURE_SECONDS + GAP_SECONDS + 10) * 1000))|" bench/sipp-queue-caller.xml >"$work/caller_leaving.xml"

# The control half: the main loop's thread (the process's first) and the
# control timers' thread; CPU ticks.
control_ticks() {
  local pid
  pid=$(for p in $(family "$1"); do [ "$(cat /proc/"$p"/comm 2>/dev/null)" = vantrel ] && echo "$p"; done | head -1)
  for task in /proc/"$pid"/task/*; do
    local name
    name=$(cat "$task/comm" 2>/dev/null || true)
    if [ "$(basename "$task")" = "$pid" ] || [ "$name" = ctrl_timer ]; then
      awk '{ print $14 + $15 }' "$task/stat" 2>/dev/null || true
    fi
  done | awk '{ sum += $1 } END { print sum + 0 }'
}

# One sipp of callers: scenario, injection file, name of its files, calls,
# calls at once, dialled number, local SIP port and media port.
callers() {
  in_ns sipp -aa -sf "$1" -inf "$2" -auth_uri "$6@pbx.example.test" -m "$4" -r "$RATE" -l "$5" -recv_timeout 700000 \
    -timeout $((CALLERS * TALK_MS / 1000 + 300)) -nostdin -mi 127.0.0.1 -mp "$8" -trace_err \
    -error_file "$work/${3}_errors.log" -i 127.0.0.1 -p "$7" 127.0.0.1:5060 >"$work/$3.out" 2>&1 || true
}

# The successful and failed calls of the sipp outputs named, and the
# seconds given: "successful failed seconds".
tally() {
  local seconds=$1
  shift
  for name in "$@"; do
    awk -F'|' '/Successful call/ { ok = $3 } /Failed call/ { bad = $3 } END { print ok + 0, bad + 0 }' "$work/$name.out"
  done | awk -v s="$seconds" '{ ok += $1; bad += $2 } END { printf "%d %d %.2f\n", ok, bad, s }'
}

# Every agent's callers in turn, all agents at once.
run_direct() {
  local start end pids=() names=()
  start=$(date +%s.%N)
  for a in $(seq 1 "$AGENTS"); do
    local calls
    calls=$(($(wc -l <"$work/direct$a.csv") - 1))
    [ "$calls" -gt 0 ] || continue
    callers "$work/caller_direct.xml" "$work/direct$a.csv" "direct$a" "$calls" 1 $((20000 + a)) $((26000 + a)) \
      $((40000 + a * 8)) &
    pids+=($!)
    names+=("direct$a")
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  end=$(date +%s.%N)
  tally "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" "${names[@]}"
}

run_queue() {
  local start end
  start=$(date +%s.%N)
  callers "$work/caller.xml" "$work/queue.csv" queue "$CALLERS" "$CALLERS" 500 "$caller_port" 45000
  end=$(date +%s.%N)
  tally "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" queue
}

start_vantrel "$dir" "<out_of_dialog_options>true</out_of_dialog_options><max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit><log_event_app>7</log_event_app>"
wait_for_answer 5060

in_ns sipp -sf bench/sipp-register.xml -inf "$work/agents.csv" -auth_uri pbx.example.test -m "$AGENTS" -r 200 \
  -recv_timeout 2000 -timeout 60 -nostdin -i 127.0.0.1 -p "$agent_port" 127.0.0.1:5060 >"$work/agents_register.out" 2>&1 ||
  { echo "the agents' registrations failed" >&2; exit 1; }
in_ns sipp -aa -sf bench/sipp-queue-agent.xml -d "$TALK_MS" -i 127.0.0.1 -p "$agent_port" -mi 127.0.0.1 -mp 7000 \
  -nostdin -trace_msg -message_file "$work/agents_messages.log" -trace_err -error_file "$work/agents_errors.log" \
  -trace_stat -stf "$work/agents_stat.csv" -fd 1 127.0.0.1:5060 >"$work/agents.out" 2>&1 &
agents_pid=$!
sleep 1

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# 1. Waiting callers.
in_ns sipp -aa -sf "$work/caller_leaving.xml" -inf "$work/waiting.csv" -auth_uri 501@pbx.example.test -m "$CALLERS" -r "$RATE" \
  -l "$CALLERS" -recv_timeout 700000 -timeout $((MEASURE_SECONDS + GAP_SECONDS + CALLERS / RATE + 120)) -nostdin \
  -mi 127.0.0.1 -mp 40000 -trace_err -error_file "$work/waiting_errors.log" -i 127.0.0.1 -p "$caller_port" \
  127.0.0.1:5060 >"$work/waiting.out" 2>&1 &
waiting_pid=$!
sleep $((CALLERS / RATE + 3))
# The server's RTP to the waiting callers over the measuring window, at most
# JITTER_PACKETS packets (the callers send none).
in_ns dumpcap -q -i lo -f "udp and dst portrange 40000-44999" -a duration:"$MEASURE_SECONDS" -c "$JITTER_PACKETS" \
  -w "$work/waiting.pcap" >"$work/dumpcap.out" 2>&1 &
capture_pid=$!
before=$(cpu_ticks "$server_pid")
sleep "$MEASURE_SECONDS"
after=$(cpu_ticks "$server_pid")
wait "$capture_pid" || echo "the capture of the waiting callers' RTP failed: $(tail -1 "$work/dumpcap.out")" >&2
wait "$waiting_pid" || true
waiting_ok=$(awk -F'|' '/Successful call/ { ok = $3 } END { print ok + 0 }' "$work/waiting.out")
awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$CALLERS" -v s="$MEASURE_SECONDS" -v ok="$waiting_ok" \
  'BEGIN { printf "waiting: %d callers with music and position announcements: CPU %.2f ms per second per waiting caller (%.1f %% of a core for all; %d of them ended well)\n", n, d / hz / s / n * 1000, d / hz / s * 100, ok }'
# Their frames' timing as tshark works it out per stream (max delta and
# jitter after RFC 3550), and the frames that came more than LATE_MS after
# the one before them in their stream.
waiting_jitter() {
  [ -s "$work/waiting.pcap" ] || { echo "waiting callers' RTP: nothing captured"; return 0; }
  local decode=(-o rtp.heuristic_rtp:TRUE)
  tshark -r "$work/waiting.pcap" "${decode[@]}" -q -z rtp,streams >"$work/rtp_streams.txt" 2>/dev/null
  tshark -r "$work/waiting.pcap" "${decode[@]}" -Y rtp -T fields -e udp.srcport -e udp.dstport -e rtp.ssrc \
    -e frame.time_epoch >"$work/rtp_frames.txt" 2>/dev/null
  python3 - "$work/rtp_streams.txt" "$work/rtp_frames.txt" "$LATE_MS" <<'PY'
import re, sys
streams, frames, late_ms = sys.argv[1], sys.argv[2], float(sys.argv[3])
row = re.compile(r"\s(0x[0-9a-fA-F]+)\s+\S.*?\s(\d+)\s+(-?\d+) \(-?[\d.]+%\)"
                 r"\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)")
rows = []
for line in open(streams):
    m = row.search(line)
    if m:
        rows.append(dict(packets=int(m.group(2)), lost=int(m.group(3)), max_delta=float(m.group(6)),
                         mean_jitter=float(m.group(8)), max_jitter=float(m.group(9))))
last, late, gaps = {}, 0, 0
for line in open(frames):
    parts = line.split()
    if len(parts) != 4:
        continue
    key, at = tuple(parts[:3]), float(parts[3])
    if key in last:
        gaps += 1
        if (at - last[key]) * 1000 > late_ms:
            late += 1
    last[key] = at
if not rows:
    print("waiting callers' RTP: no stream found in the capture")
    sys.exit(0)
packets = sum(r["packets"] for r in rows)
print("waiting callers' RTP: %d streams, %d packets (%d lost): max delta worst %.1f ms; max jitter worst %.2f ms; "
      "mean jitter over the streams %.2f ms; %d of %d frames more than %.0f ms after the one before"
      % (len(rows), packets, sum(r["lost"] for r in rows), max(r["max_delta"] for r in rows),
         max(r["max_jitter"] for r in rows), sum(r["mean_jitter"] for r in rows) / len(rows), late, gaps, late_ms))
PY
}
waiting_jitter

# The agents' failed calls so far (sipp's statistics file, written every
# second).
agent_failures() { sleep 1.5; stat_field "$work/agents_stat.csv" "FailedCall(C)"; }
stat_field() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) column = i } END { print $column + 0 }' "$1"
}

# 2. Straight to the agents.
agents_failed_before=$(agent_failures)
read -r direct_ok direct_bad direct_seconds < <(run_direct)
agents_failed_direct=$(($(agent_failures) - agents_failed_before))
# 3. Through the queue.
log_before=$(wc -l <"$work/vantrel.log")
trace_start=$(date +%H:%M:%S.%N)
control_before=$(control_ticks "$server_pid")
read -r queue_ok queue_bad queue_seconds < <(run_queue)
control_after=$(control_ticks "$server_pid")
agents_failed_queue=$(($(agent_failures) - agents_failed_before - agents_failed_direct))
events=$(tail -n +"$((log_before + 1))" "$work/vantrel.log" | grep -c '\[ACD 500\]' || true)

awk -v ok="$direct_ok" -v bad="$direct_bad" -v s="$direct_seconds" \
  -v agents="$agents_failed_direct" \
  'BEGIN { printf "direct: %d calls ended well, %d failed (agents: %d), in %.1f s: %.2f calls/s\n", ok, bad, agents, s, ok / s }'
awk -v ok="$queue_ok" -v bad="$queue_bad" -v s="$queue_seconds" -v dok="$direct_ok" -v ds="$direct_seconds" \
  -v agents="$agents_failed_queue" \
  'BEGIN { printf "queue:  %d calls ended well, %d failed (agents: %d), in %.1f s: %.2f calls/s, %.0f %% of the direct rate\n", ok, bad, agents, s, ok / s, (ok / s) / (dok / ds) * 100 }'
awk -v d=$((control_after - control_before)) -v hz="$(getconf CLK_TCK)" -v n="$queue_ok" -v e="$events" \
  'BEGIN { printf "control half: %.2f ms CPU per queue call, %.3f ms per queue event (%d events logged)\n", d / hz / (n ? n : 1) * 1000, d / hz / (e ? e : 1) * 1000, e }'

# Agents free while callers waited: per agent, its BYE to its next INVITE,
# in the queue phase, up to the last INVITE any agent received.
python3 - "$work/agents_messages.log" "$trace_start" "$RECOVER_SECONDS" <<'PY'
import re, sys
trace, start, recover = sys.argv[1], sys.argv[2], float(sys.argv[3])
def seconds(clock):
    h, m, s = clock.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
begin = seconds(start[:15])
events = []
text = open(trace, errors="replace").read()
for block in re.split(r"\n-{20,} ", text):
    head = re.match(r"\S+ (\d\d:\d\d:\d\d\.\d+)", block)
    if not head:
        continue
    at = seconds(head.group(1))
    if at < begin:
        continue
    invite = re.search(r"message received[^\n]*\n\s*INVITE sip:(\d+)-", block)
    bye = re.search(r"message sent[^\n]*\n\s*BYE ", block)
    if invite:
        events.append((at, "invite", invite.group(1), re.search(r"Call-ID: *(\S+)", block).group(1)))
    elif bye:
        events.append((at, "bye", None, re.search(r"Call-ID: *(\S+)", block).group(1)))
agent_of = {}
last_bye = {}
gaps = []
last_invite = max((e[0] for e in events if e[1] == "invite"), default=0)
for at, kind, agent, call in sorted(events):
    if kind == "invite":
        agent_of[call] = agent
        if agent in last_bye:
            gaps.append(at - last_bye.pop(agent))
    elif call in agent_of and at < last_invite:
        last_bye[agent_of[call]] = at
if gaps:
    gaps.sort()
    over = [g - recover for g in gaps]
    print("agents free while callers waited: %d times, free for median %.2f s, worst %.2f s "
          "(beyond the %.0f s wrap-up: median %.2f s, worst %.2f s)"
          % (len(gaps), gaps[len(gaps) // 2], gaps[-1], recover, over[len(over) // 2], over[-1]))
else:
    print("agents free while callers waited: no agent took a second call")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
