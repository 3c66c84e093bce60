#!/usr/bin/env bash
# REGISTER with Digest at rising rates, first against vantrel, then against
# Kamailio (its registrar, usrloc in memory, auth_db over db_text), both with
# the same accounts inside a network namespace with only loopback. Every
# registration is a new binding of one of ACCOUNTS extensions: REGISTER, 401
# with a fresh nonce, REGISTER with credentials, 200. In vantrel that runs the
# whole path: the engine's registrar asks the control half for the account's
# credentials, checks the answer, reports the REGISTER over the message link,
# and the control half decides and keeps the binding's row.
#
# The load comes from CLIENTS sipp processes at once, each over its own share
# of the accounts. For each server it prints the highest rate without a
# single failed registration, the peak resident memory at that rate, the CPU
# time per registration at CPU_RATE (which the load generators' share of the
# machine does not blur), and the resident memory a binding costs (measured
# over MEMORY_BINDINGS new bindings once the transaction records of the load
# have run out). Run as root from the checkout:
#   bash bench/sip_register.sh
#
# With STORM=1 it runs instead, for each server in turn, STORM_SECONDS of
# STORM_RATE registrations a second while a busy loop at the ordinary
# priority runs on each of HOG_CPUS cores (default: all but two), and prints
# the registrations that failed, the server's CPU per registration, and for
# vantrel the longest wait of its SIP thread for the engine mutex (its log
# names every wait of 20 ms or more). The storm is run STORM_RUNS times,
# the servers alternating.
#
# With GIVE_BACK=1 it registers instead, for each server in turn,
# MEMORY_BINDINGS new bindings at 2000/s that expire after BINDING_EXPIRES
# seconds, and prints the resident memory before them, once they are made,
# and 60 s after they have expired, with the share of the growth given back.
#
# With BESIDE=<an earlier build> it measures instead, for that build and
# VANTREL in turn, ROUNDS times alternating, each on fresh folders, the
# server's CPU per registration of two kinds: "new" (every registration
# binds one more contact of its account, BINDINGS_PER_ACCOUNT per account in
# all) and "rebind" (each account's one contact again under a new Call-ID,
# which takes the old binding's place), KIND_RATE a second, and "refresh"
# (each account's first binding again under its own Call-ID with a higher
# CSeq, while the account holds BINDINGS_PER_ACCOUNT bindings, in
# REFRESH_ROUNDS passes over the accounts), and "memory" (the resident
# memory a new binding costs: MEMORY_PER_ACCOUNT new bindings an account,
# default 3, made KIND_RATE a second; not among the defaults); and prints the
# medians and VANTREL's ratio to the earlier build. KINDS chooses among them;
# "storm" (not among the default KINDS either) is the phones after a power
# cut, each server with its defaults (registrations kept): STORM_PHONES
# phones registering a contact of each phone's own, STORM_AT_ONCE
# registrations under way at once (sipp's retransmissions on, as a phone's),
# with the answers a second, the median and 99th percentile time from the
# first REGISTER to the 200, and the syncs (fsync, fdatasync, syncfs) a
# binding costs, counted by strace in a run of their own; then calls (one
# caller, one callee registered from a sipp that answers with audio,
# CALL_RATE a second for CALL_SECONDS) set up alone and during a storm of
# CALL_STORM_PHONES phones at CALL_STORM_RATE a second, the median time from
# the INVITE to its 200 of each. With
# CALLGRIND=yes each server runs under valgrind's callgrind and the cost is
# its instructions per registration over the counted load, which another
# load on the machine does not change (use small ACCOUNTS and KIND_RATE:
# the server runs some fifty times slower).
#
# Environment: ACCOUNTS, RATES (registrations per second, rising),
# SECONDS_PER_RATE, ATTEMPTS, CLIENTS, CPU_RATE, CPU_SECONDS, MEMORY_BINDINGS,
# KAMAILIO_CHILDREN (Kamailio's UDP workers), NAMESPACE (default
# vantrel_register_bench), VANTREL (a built executable;
# default: built here), GIVE_BACK, BINDING_EXPIRES, STORM, STORM_RATE, STORM_SECONDS, STORM_RUNS,
# HOG_CPUS, STORM_PHONES, STORM_AT_ONCE, CALL_RATE, CALL_SECONDS, CALL_STORM_PHONES,
# CALL_STORM_RATE, VANTREL_XML (further pbx.xml elements for the storm and for BESIDE, such as
# <thread_level>srv=1</thread_level> for the mutex's report), PERF=yes
# (records vantrel with perf during each storm; the reports by thread and
# symbol are left in the folder that KEEP keeps).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

ACCOUNTS=${ACCOUNTS:-10000}
RATES=${RATES:-"1000 2000 3000 4000 5000 6000 7000 8000 9000 10000 12000"}
SECONDS_PER_RATE=${SECONDS_PER_RATE:-5}
ATTEMPTS=${ATTEMPTS:-3}
CLIENTS=${CLIENTS:-4}
CPU_RATE=${CPU_RATE:-3000}
CPU_SECONDS=${CPU_SECONDS:-10}
MEMORY_BINDINGS=${MEMORY_BINDINGS:-20000}
KAMAILIO_CHILDREN=${KAMAILIO_CHILDREN:-2}
namespace=${NAMESPACE:-vantrel_register_bench}
# Two builds of vantrel side by side need no Kamailio.
[ -n "${BESIDE:-}" ] && NEEDS_KAMAILIO=no

# sipp's answers to a challenge name -auth_uri, which must be the Request-URI.
# With KEPT_CALL_ID set, a client's Call-IDs are the same in every run of it:
# its n-th call, which takes the n-th line of its accounts, always has the
# same one (sipp maps answers to its calls by Call-ID, so the scenario cannot
# write it itself).
client_args() {
  echo "-sf $work/register.xml -inf $work/accounts$1.csv -auth_uri pbx.example.test" \
    ${KEPT_CALL_ID:+-cid_str %u-kept$1@bench}
}
probe() {
  in_ns sipp -sf "$work/register.xml" -inf "$work/accounts1.csv" -auth_uri pbx.example.test -m 1 -r 1 -nr \
    -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

# The accounts: extensions 10001 on, each with its own password, and one
# sipp injection file per client (every CLIENTS-th account).
# With the storm among the kinds, also a caller (30001) and a callee (30002).
make_accounts() {
  awk -v n="$ACCOUNTS" -v calls="${WITH_CALL_ACCOUNTS:-}" 'BEGIN {
    for (i = 1; i <= n; i++) print 10000 + i, "pw" 10000 + i "-Lq"
    if (calls != "") { print 30001, "pw30001-Lq"; print 30002, "pw30002-Lq" }
  }' | write_accounts "$1" "$2"
  awk -v n="$ACCOUNTS" -v clients="$CLIENTS" -v work="$work" 'BEGIN {
    for (c = 1; c <= clients; c++) print "SEQUENTIAL" > (work "/accounts" c ".csv")
    for (i = 1; i <= n; i++) {
      user = 10000 + i
      printf "%d;[authentication username=%d password=pw%d-Lq];\n", user, user, user > (work "/accounts" ((i - 1) % clients + 1) ".csv")
    }
  }'
}

# Resident memory per binding in bytes: MEMORY_BINDINGS new registrations at
# 2000/s, then 40 s for the transaction records of the load to run out.
memory_per_binding() {
  local port=$1 before after
  sleep 40
  before=$(resident_kb "$server_pid")
  clean_step "$port" 2000 $((MEMORY_BINDINGS / 2000)) || echo "  (the memory load lost registrations)" >&2
  sleep 40
  after=$(resident_kb "$server_pid")
  echo $(((after - before) * 1024 / MEMORY_BINDINGS))
}

# Measures the server on the port: CPU per registration, highest clean rate,
# memory per binding; also the resident memory before the whole load, its
# peak over the load, and 40 s after the load, when the transactions of the
# load have run out and only the bindings remain. Prints "cpu rate peak
# per_binding before overall_peak after bindings".
measure() {
  local port=$1 cpu rate peak per_binding before after
  wait_for_answer "$port"
  echo 0 >"$work/overall_peak"
  echo 0 >"$work/succeeded"
  before=$(resident_kb "$server_pid")
  clean_step "$port" 1000 || true  # warm-up, not counted
  cpu=$(cpu_per_call "$port" "$CPU_RATE" "$CPU_SECONDS")
  per_binding=$(memory_per_binding "$port")
  read -r rate peak < <(highest_clean_rate "$port")
  sleep 40
  after=$(resident_kb "$server_pid")
  echo "$cpu $rate $peak $per_binding $before $(cat "$work/overall_peak") $after $(cat "$work/succeeded")"
}

cp bench/sipp-register.xml "$work/register.xml"
case " ${KINDS:-} " in *" storm "*) [ -n "${BESIDE:-}" ] && WITH_CALL_ACCOUNTS=yes ;; esac
make_accounts "$work/vantrel" "$work/kamailio_db"

# The storm: registrations that failed (sipp's failed calls over all
# clients) and the CPU per registration, "failed cpu_us".
storm_step() {
  local port=$1 before after
  before=$(cpu_ticks "$server_pid")
  clean_step "$port" "$STORM_RATE" "$STORM_SECONDS" 2>/dev/null || true
  after=$(cpu_ticks "$server_pid")
  local failed
  failed=$(for client in $(seq 1 "$CLIENTS"); do
    awk -F'|' '/Failed call/ { bad = $3 } END { print bad + 0 }' "$work/sipp$client.out"
  done | awk '{ sum += $1 } END { print sum + 0 }')
  awk -v f="$failed" -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n=$((STORM_RATE * STORM_SECONDS)) \
    'BEGIN { printf "%d %.1f\n", f, d / hz / n * 1e6 }'
}

hog_pids=()
start_hogs() {
  for _ in $(seq 1 "$HOG_CPUS"); do
    nice -n 0 bash -c 'while :; do :; done' &
    hog_pids+=($!)
  done
}
stop_hogs() {
  if [ ${#hog_pids[@]} -gt 0 ]; then
    kill "${hog_pids[@]}" 2>/dev/null || true
    wait "${hog_pids[@]}" 2>/dev/null || true
  fi
  hog_pids=()
}

# The bindings' growth and what is left of it 60 s after they have expired,
# "before made expired" in kB.
give_back_step() {
  local port=$1 before made
  wait_for_answer "$port"
  clean_step "$port" 1000 2>/dev/null || true
  # The warm-up's transactions run out first, as in memory_per_binding.
  sleep 40
  before=$(resident_kb "$server_pid")
  sed "s/^Expires: 3600/Expires: $BINDING_EXPIRES/" bench/sipp-register.xml >"$work/register.xml"
  clean_step "$port" 2000 $((MEMORY_BINDINGS / 2000)) 2>/dev/null || echo "  (the load lost registrations)" >&2
  made=$(resident_kb "$server_pid")
  cp bench/sipp-register.xml "$work/register.xml"
  sleep $((BINDING_EXPIRES + 60))
  echo "$before $made $(resident_kb "$server_pid")"
}

give_back_line() {
  awk -v name="$1" -v b="$2" -v m="$3" -v e="$4" 'BEGIN {
    printf "%-9s before %d MB, with the bindings %d MB, 60 s after they expired %d MB: %.0f %% of the growth given back\n",
      name, b / 1024, m / 1024, e / 1024, (m > b ? (m - e) * 100 / (m - b) : 0) }'
}

if [ -n "${GIVE_BACK:-}" ]; then
  BINDING_EXPIRES=${BINDING_EXPIRES:-60}
  echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
  start_vantrel "$work/vantrel"
  read -r before made expired < <(give_back_step 5060)
  give_back_line vantrel "$before" "$made" "$expired"
  stop_server
  start_kamailio bench/kamailio-register.cfg
  read -r before made expired < <(give_back_step 15060)
  give_back_line kamailio "$before" "$made" "$expired"
  stop_server
  echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# The cost of each of $3 seconds of registrations at $2 a second on the
# port $1: CPU microseconds, or with CALLGRIND the server's instructions
# over the load (all its threads), counted from a zeroed count to a dump.
cost_per_call() {
  local port=$1 rate=$2 seconds=$3 dump
  if [ -z "${CALLGRIND:-}" ]; then
    cpu_per_call "$port" "$rate" "$seconds"
    return
  fi
  callgrind_control -z "$server_pid" >/dev/null
  clean_step "$port" "$rate" "$seconds" || echo "  (the counted load lost calls)" >&2
  callgrind_control -d "$server_pid" >/dev/null
  dump=$(ls -t "$work"/callgrind.out.* | head -1)
  # Divided by the 200s the registrar sent in the count, not by the load's
  # calls: a server that falls behind answers fewer of them in it. The
  # count covers everything the server did meanwhile, its timers and idle
  # turns too; the path alone (the SIP thread's packets and both halves'
  # link messages, with all they call) is told beside it.
  python3 - "$dump" $((rate * seconds)) <<'COUNT'
import re, sys
path_entries = ("handle_sip_packet", "vantrel_soap_dispatch", "morvek_soap_dispatch")
names, ids = {}, {}
total, answered = 0, 0
function = called = None
after_calls = False
inclusive = {}
for line in open(sys.argv[1]):
    named = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
    if named:
        if named.group(3):
            names[named.group(2)] = named.group(3)
        if named.group(1) == "fn":
            function = named.group(2)
        else:
            called = named.group(2)
        continue
    if line.startswith("calls="):
        if "send_binding_ok" in names.get(called, ""):
            answered += int(line.split()[0][6:])
        after_calls = True
        continue
    if line.startswith(("summary:", "totals:")):
        total = int(line.split()[1])
        continue
    if line[:1].isdigit() or line[:1] in "+-*":
        cost = int(line.split()[-1])
        # A call's line is what the callee cost: it counts for the caller.
        inclusive[function] = inclusive.get(function, 0) + cost
        after_calls = False
path = sum(cost for key, cost in inclusive.items() if any(entry in names.get(key, "") for entry in path_entries))
count = max(answered, 1)
print("  %d of %d registrations answered in the count; the path alone %.0f instructions each" %
      (answered, int(sys.argv[2]), path / count), file=sys.stderr)
print("%.0f" % (total / count), end="")
COUNT
  # With KEEP the counted dumps stay for callgrind_annotate, under the
  # server's process id (servers.txt names the binary of each).
  [ -n "${KEEP:-}" ] && mv "$dump" "$work/counted.$(basename "$dump")"
  rm -f "$work"/callgrind.out.*
}

# The memory a binding costs on the server in $1: after a second of
# warm-up and 40 s for its transactions to run out, ACCOUNTS * $2 new
# bindings at KIND_RATE, then 40 s again; the growth of the resident memory
# per binding the load made, in bytes, with the same for the proportional
# set size and the growth's shares in the system allocator's arena and in
# the mappings beside it on stderr.
memory_step() {
  local per_account=$1 seconds before after
  clean_step 5060 "$KIND_RATE" 1 2>/dev/null || true
  sleep 40
  before=$(memory_kinds_kb "$server_pid")
  echo 0 >"$work/succeeded"
  seconds=$(((ACCOUNTS * per_account + KIND_RATE - 1) / KIND_RATE))
  clean_step 5060 "$KIND_RATE" "$seconds" 2>/dev/null || echo "  (the memory load lost registrations)" >&2
  sleep 40
  after=$(memory_kinds_kb "$server_pid")
  awk -v b="$before" -v a="$after" -v n="$(cat "$work/succeeded")" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "  %d bindings: per binding RSS %.0f B, PSS %.0f B, of it arena %.0f B, mappings %.0f B\n",
      n, (y[1] - x[1]) * 1024 / n, (y[2] - x[2]) * 1024 / n, (y[3] - x[3]) * 1024 / n, (y[4] - x[4]) * 1024 / n \
      > "/dev/stderr"
    printf "%.0f", (y[1] - x[1]) * 1024 / n }'
}

# The cost of a registration of the kind on the server in $1.
kind_step() {
  local binary=$1 kind=$2 per_account=$3 rounds
  rm -rf "$work/vantrel"
  cp -a "$work/vantrel.fresh" "$work/vantrel"
  if [ -n "${CALLGRIND:-}" ]; then
    printf '#!/bin/sh\nexec valgrind -q --tool=callgrind --callgrind-out-file=%s/callgrind.out.%%p %s "$@"\n' \
      "$work" "$binary" >"$work/under_callgrind"
    chmod +x "$work/under_callgrind"
    binary=$work/under_callgrind
  fi
  if [ "$kind" = rebind ]; then
    sed 's/\[field0\]-\[call_number\]@/[field0]@/' bench/sipp-register.xml >"$work/register.xml"
  else
    cp bench/sipp-register.xml "$work/register.xml"
  fi
  VANTREL=$binary start_vantrel "$work/vantrel" "${VANTREL_XML:-}"
  [ -n "${KEEP:-}" ] && echo "$server_pid $1 $kind" >>"$work/servers.txt"
  wait_for_answer 5060
  if [ "$kind" = memory ]; then
    memory_step "$per_account"
    stop_server
    return
  fi
  if [ "$kind" = refresh ]; then
    refresh_step "$per_account"
    stop_server
    return
  fi
  # Every account holds one binding before the measured load.
  clean_step 5060 "$KIND_RATE" $(((ACCOUNTS + KIND_RATE - 1) / KIND_RATE)) 2>/dev/null || true
  rounds=$(((ACCOUNTS * (per_account - 1) + KIND_RATE - 1) / KIND_RATE))
  cost_per_call 5060 "$KIND_RATE" "$rounds" 2> >(grep -v threads: >&2)
  stop_server
}

# The scenario of a refresh: the account's first contact, CSeq $1 and
# $1 + 1; run with KEPT_CALL_ID, under the Call-ID it was bound with.
refresh_scenario() {
  sed -e 's/\[field0\]-\[call_number\]@/[field0]@/' \
    -e "s/^CSeq: 1 REGISTER/CSeq: $1 REGISTER/" -e "s/^CSeq: 2 REGISTER/CSeq: $(($1 + 1)) REGISTER/" \
    bench/sipp-register.xml >"$work/register.xml"
}

# The cost of a refresh while every account holds $1 bindings: the
# first bound under a Call-ID the refreshes keep, the others new contacts;
# then REFRESH_ROUNDS passes over the accounts, each refreshing every
# account's first binding once with a higher CSeq. A pass takes exactly as
# many calls as there are accounts, so that no account is refreshed twice
# with the same CSeq.
refresh_step() {
  local per_account=$1 seconds=$(((ACCOUNTS + KIND_RATE - 1) / KIND_RATE)) total=0
  if [ $((ACCOUNTS % CLIENTS)) -ne 0 ] ||
    [ $(((KIND_RATE + CLIENTS - 1) / CLIENTS * seconds)) -ne $((ACCOUNTS / CLIENTS)) ]; then
    echo "a refresh pass must take each client's accounts once: choose ACCOUNTS, KIND_RATE and CLIENTS to fit" >&2
    exit 1
  fi
  refresh_scenario 1
  KEPT_CALL_ID=1 clean_step 5060 "$KIND_RATE" "$seconds" 2>/dev/null || true
  cp bench/sipp-register.xml "$work/register.xml"
  clean_step 5060 "$KIND_RATE" $(((ACCOUNTS * (per_account - 1) + KIND_RATE - 1) / KIND_RATE)) 2>/dev/null || true
  for pass in $(seq 1 "$REFRESH_ROUNDS"); do
    refresh_scenario $((pass * 2 + 1))
    total=$(awk -v t="$total" -v c="$(KEPT_CALL_ID=1 cost_per_call 5060 "$KIND_RATE" "$seconds" 2> >(grep -v threads: >&2))" 'BEGIN { print t + c }')
  done
  cp bench/sipp-register.xml "$work/register.xml"
  awk -v t="$total" -v n="$REFRESH_ROUNDS" 'BEGIN { printf "%.1f", t / n }'
}

# The storm's scenarios: a registration and a call timed from their first
# request to their 200 (sipp's response time 1, traced call by call).
storm_scenarios() {
  sed -e '0,/<send>/s//<send start_rtd="1">/' -e 's|<recv response="200"/>|<recv response="200" rtd="1"/>|' \
    bench/sipp-register.xml >"$work/storm_register.xml"
  sed -e '0,/<send retrans="500">/s//<send retrans="500" start_rtd="1">/' \
    -e 's|<recv response="200" rrs="true"|<recv response="200" rrs="true" rtd="1"|' \
    -e "s|TONE_WAV|$work/tone.wav|" bench/sipp-call-uac.xml >"$work/storm_call.xml"
  cp bench/sipp-call-uas.xml "$work/storm_callee.xml"
  sox -n -r 8000 -c 1 -e a-law "$work/tone.wav" synth 10 sine 440 vol 0.3
  printf 'SEQUENTIAL\n30001;[authentication username=30001 password=pw30001-Lq];30002;\n' >"$work/storm_caller.csv"
  printf 'SEQUENTIAL\n30002;[authentication username=30002 password=pw30002-Lq];\n' >"$work/storm_callee.csv"
}

# The median and the 99th percentile of the response times (ms) in the
# files, "median p99 count".
rtt_quantiles() {
  cat "$@" 2>/dev/null | awk -F';' '$2 ~ /^[0-9.]+$/ { print $2 }' | sort -g |
    awk '{ v[NR] = $1 } END {
      if (NR == 0) { print "- - 0"; exit }
      m = v[int((NR + 1) / 2)]; p = v[int(NR * 0.99) > 0 ? int(NR * 0.99) : 1]
      printf "%.1f %.1f %d\n", m, p, NR }'
}

# $1 phones of the accounts register for the first time, $2 under way at
# once over CLIENTS sipp processes, at $3 a second (0: as fast as the limit
# lets them). Prints "answers_per_s median_ms p99_ms failed"; the
# registrations' start and end (ns since the epoch) go to $work/storm_span.
storm_register() {
  local phones=$1 at_once=$2 rate=$3 pids=() start end
  local share=$(((phones + CLIENTS - 1) / CLIENTS)) limit=$(((at_once + CLIENTS - 1) / CLIENTS))
  local client_rate=$(((rate + CLIENTS - 1) / CLIENTS))
  [ "$rate" -gt 0 ] || client_rate=100000
  rm -f "$work"/storm_register_*_rtt.csv
  start=$(date +%s%N)
  for client in $(seq 1 "$CLIENTS"); do
    (cd "$work" && in_ns sipp -sf "$work/storm_register.xml" -inf "$work/accounts$client.csv" \
      -auth_uri pbx.example.test -m "$share" -l "$limit" -r "$client_rate" -rp 1000 -trace_rtt -rtt_freq 1 \
      -recv_timeout 10000 -timeout $((phones / 50 + 60)) -i 127.0.0.1 -p $((25060 + client)) 127.0.0.1:5060 \
      >"$work/storm$client.out" 2>&1) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  end=$(date +%s%N)
  echo "$start $end" >"$work/storm_span"
  local counts
  counts=$(for client in $(seq 1 "$CLIENTS"); do
    awk -F'|' '/Successful call/ { ok = $3 } /Failed call/ { bad = $3 } END { print ok + 0, bad + 0 }' \
      "$work/storm$client.out"
  done | awk '{ ok += $1; bad += $2 } END { print ok + 0, bad + 0 }')
  read -r median p99 _ < <(rtt_quantiles "$work"/storm_register_*_rtt.csv)
  awk -v ok="${counts% *}" -v bad="${counts#* }" -v ns=$((end - start)) -v m="$median" -v p="$p99" \
    'BEGIN { printf "%.0f %s %s %d\n", ok / (ns / 1e9), m, p, bad }'
}

# The server in $1 on a fresh folder, with the further settings in $2,
# answering on 5060.
fresh_server() {
  rm -rf "$work/vantrel"
  cp -a "$work/vantrel.fresh" "$work/vantrel"
  VANTREL=$1 start_vantrel "$work/vantrel" "${VANTREL_XML:-}${2:-}"
  wait_for_answer 5060
}

# CALL_RATE calls a second for CALL_SECONDS from 30001 to 30002; the median
# time from the first INVITE to the 200 in ms, or "-".
timed_calls() {
  rm -f "$work"/storm_call_*_rtt.csv
  (cd "$work" && in_ns sipp -aa -sf "$work/storm_call.xml" -inf "$work/storm_caller.csv" \
    -auth_uri 30002@pbx.example.test -d 300 -mi 127.0.0.1 -mp 40000 -m $((CALL_RATE * CALL_SECONDS)) \
    -r "$CALL_RATE" -trace_rtt -rtt_freq 1 -recv_timeout 20000 -timeout $((CALL_SECONDS * 4 + 60)) \
    -i 127.0.0.1 -p 25080 127.0.0.1:5060 >"$work/storm_calls.out" 2>&1) || echo "  (some calls failed)" >&2
  read -r median _ count < <(rtt_quantiles "$work"/storm_call_*_rtt.csv)
  echo "  $count calls timed, median $median ms" >&2
  echo "$median"
}

# One build's storm beside the other: "answers_per_s median_ms p99_ms failed syncs_per_binding
# calls_alone_ms calls_in_storm_ms".
beside_storm_step() {
  local binary=$1 rate median p99 failed syncs alone during
  # The storm on the disk, the server as it comes.
  fresh_server "$binary"
  read -r rate median p99 failed < <(storm_register "$STORM_PHONES" "$STORM_AT_ONCE" 0)
  stop_server
  # The syncs of the same storm, from its first REGISTER to 3 s after its
  # last (the round of writes that follows), counted one by one by strace.
  printf '#!/bin/sh\nexec strace -f -qq -ttt --seccomp-bpf -e trace=fsync,fdatasync,syncfs -o %s/syncs.txt %s "$@"\n' \
    "$work" "$binary" >"$work/under_strace"
  chmod +x "$work/under_strace"
  fresh_server "$work/under_strace"
  storm_register "$STORM_PHONES" "$STORM_AT_ONCE" 0 >/dev/null
  sleep 3
  stop_server
  syncs=$(read -r start end <"$work/storm_span"
    awk -v s="$start" -v e="$end" -v n="$STORM_PHONES" '
      /(fsync|fdatasync|syncfs)\(/ { t = $2 * 1e9; if (t >= s && t <= e + 3e9) count++ }
      END { printf "%.3f", count / n }' "$work/syncs.txt")
  # Calls alone, then during a storm of new phones.
  fresh_server "$binary" "<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>"
  in_ns sipp -sf "$work/storm_register.xml" -inf "$work/storm_callee.csv" -auth_uri pbx.example.test -m 1 \
    -recv_timeout 5000 -timeout 20 -i 127.0.0.1 -p 5090 127.0.0.1:5060 >"$work/storm_callee_register.out" 2>&1 ||
    echo "  (the callee did not register)" >&2
  in_ns sipp -aa -sf "$work/storm_callee.xml" -i 127.0.0.1 -p 5090 -mi 127.0.0.1 -mp 7000 -rtp_echo -nostdin \
    127.0.0.1:5060 >"$work/storm_callee.out" 2>&1 &
  local callee=$!
  sleep 1
  alone=$(timed_calls)
  storm_register "$CALL_STORM_PHONES" "$CALL_STORM_PHONES" "$CALL_STORM_RATE" >"$work/call_storm.txt" &
  local storm=$!
  during=$(timed_calls)
  wait "$storm" || true
  echo "  the storm beside the calls: $(cat "$work/call_storm.txt") (answers/s median p99 failed)" >&2
  kill $(family "$callee") 2>/dev/null || true
  wait "$callee" 2>/dev/null || true
  stop_server
  echo "$rate $median $p99 $failed $syncs $alone $during"
}

# The median of field $1 of the lines on stdin.
median_field() {
  awk -v f="$1" '{ print $f }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

if [ -n "${BESIDE:-}" ]; then
  KIND_RATE=${KIND_RATE:-1000}
  ROUNDS=${ROUNDS:-3}
  BINDINGS_PER_ACCOUNT=${BINDINGS_PER_ACCOUNT:-25}
  REFRESH_ROUNDS=${REFRESH_ROUNDS:-10}
  STORM_PHONES=${STORM_PHONES:-10000}
  STORM_AT_ONCE=${STORM_AT_ONCE:-200}
  CALL_RATE=${CALL_RATE:-5}
  CALL_SECONDS=${CALL_SECONDS:-10}
  CALL_STORM_PHONES=${CALL_STORM_PHONES:-2000}
  CALL_STORM_RATE=${CALL_STORM_RATE:-200}
  cp -a "$work/vantrel" "$work/vantrel.fresh"
  this=$VANTREL
  for kind in ${KINDS:-new rebind refresh}; do
    if [ "$kind" = storm ]; then
      if [ "$STORM_PHONES" -gt "$ACCOUNTS" ] || [ "$CALL_STORM_PHONES" -gt "$ACCOUNTS" ]; then
        echo "a storm takes each phone's account once: ACCOUNTS must cover STORM_PHONES" >&2
        exit 1
      fi
      storm_scenarios
      earlier_runs=() this_runs=()
      for round in $(seq 1 "$ROUNDS"); do
        earlier_runs+=("$(beside_storm_step "$BESIDE")")
        this_runs+=("$(beside_storm_step "$this")")
        echo "  storm round $round: earlier ${earlier_runs[-1]}, this ${this_runs[-1]}" >&2
      done
      names=("answers a second" "median 200 ms" "99th percentile ms" "failed" "syncs a binding"
        "call set-up alone ms" "call set-up in a storm ms")
      echo "storm of $STORM_PHONES new phones, $STORM_AT_ONCE at once; calls at $CALL_RATE/s alone and beside" \
        "$CALL_STORM_PHONES phones at $CALL_STORM_RATE/s (medians of $ROUNDS rounds):"
      for field in $(seq 1 7); do
        a=$(printf '%s\n' "${earlier_runs[@]}" | median_field "$field")
        b=$(printf '%s\n' "${this_runs[@]}" | median_field "$field")
        awk -v name="${names[$((field - 1))]}" -v a="$a" -v b="$b" 'BEGIN {
          printf "  %-27s earlier build %10s, this build %10s", name, a, b
          if (a + 0 > 0 && b ~ /^[0-9.]+$/) printf ", ratio %.3f", b / a
          printf "\n" }'
      done
      continue
    fi
    per_account=$BINDINGS_PER_ACCOUNT
    [ "$kind" = rebind ] && per_account=$((BINDINGS_PER_ACCOUNT > 2 ? BINDINGS_PER_ACCOUNT / 2 : 2))
    [ "$kind" = memory ] && per_account=${MEMORY_PER_ACCOUNT:-3}
    earlier_runs=() this_runs=()
    for round in $(seq 1 "$ROUNDS"); do
      earlier_runs+=("$(kind_step "$BESIDE" "$kind" "$per_account")")
      this_runs+=("$(kind_step "$this" "$kind" "$per_account")")
      echo "  $kind round $round: earlier ${earlier_runs[-1]}, this ${this_runs[-1]}" >&2
    done
    earlier=$(printf '%s\n' "${earlier_runs[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    now=$(printf '%s\n' "${this_runs[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    awk -v k="$kind" -v a="$earlier" -v b="$now" -v n="$ACCOUNTS" -v r="$KIND_RATE" \
      -v unit="${CALLGRIND:+instructions}" -v memory="$([ "$kind" = memory ] && echo yes)" 'BEGIN {
        if (unit == "") unit = "us CPU"
        if (memory == "yes") unit = "B resident memory"
        printf "%-7s %d accounts at %d/s: earlier build %.1f, this build %.1f %s per registration, ratio %.3f\n",
          k, n, r, a, b, unit, b / a }'
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

if [ -n "${STORM:-}" ]; then
  STORM_RATE=${STORM_RATE:-3000}
  STORM_SECONDS=${STORM_SECONDS:-10}
  STORM_RUNS=${STORM_RUNS:-2}
  HOG_CPUS=${HOG_CPUS:-$(($(nproc) - 2))}
  trap 'stop_hogs; cleanup' EXIT
  # Every run starts from the same fresh folder: the settings file is
  # written anew at each start, and with it the installation's column key,
  # which would leave the passwords a run stored unreadable to the next.
  cp -a "$work/vantrel" "$work/vantrel.fresh"
  for run in $(seq 1 "$STORM_RUNS"); do
    rm -rf "$work/vantrel"
    cp -a "$work/vantrel.fresh" "$work/vantrel"
    start_vantrel "$work/vantrel" "${VANTREL_XML:-}"
    wait_for_answer 5060
    clean_step 5060 1000 2>/dev/null || true
    lines=$(wc -l <"$work/vantrel.log")
    start_hogs
    perf_pid=
    if [ "${PERF:-}" = yes ]; then
      perf record -g -F 999 -p "$server_pid" -o "$work/perf-storm$run.data" -- sleep "$STORM_SECONDS" \
        >/dev/null 2>&1 &
      perf_pid=$!
    fi
    read -r failed cpu < <(storm_step 5060)
    stop_hogs
    if [ -n "$perf_pid" ]; then
      wait "$perf_pid" || true
      perf report -i "$work/perf-storm$run.data" --no-children --sort comm,sym --stdio -g none 2>/dev/null \
        >"$work/perf-storm$run.txt" || true
      echo "  perf: $work/perf-storm$run.txt"
    fi
    longest=$(tail -n +$((lines + 1)) "$work/vantrel.log" | grep -ao '[0-9]* ms of it waiting for the engine mutex' | grep -o '^[0-9]*' | sort -n | tail -1)
    echo "run $run vantrel  $failed of $((STORM_RATE * STORM_SECONDS)) registrations failed, $cpu us CPU each," \
      "longest engine mutex wait ${longest:-under 20} ms, load $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_server
    start_kamailio bench/kamailio-register.cfg
    wait_for_answer 15060
    clean_step 15060 1000 2>/dev/null || true
    start_hogs
    read -r failed cpu < <(storm_step 15060)
    stop_hogs
    echo "run $run kamailio $failed of $((STORM_RATE * STORM_SECONDS)) registrations failed, $cpu us CPU each," \
      "load $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_server
  done
  exit 0
fi

start_vantrel "$work/vantrel"
echo "vantrel:" >&2
read -r vantrel_cpu vantrel_rate vantrel_peak vantrel_binding vantrel_before vantrel_overall vantrel_after vantrel_bindings < <(measure 5060)
stop_server

start_kamailio bench/kamailio-register.cfg
echo "kamailio ($KAMAILIO_CHILDREN UDP workers):" >&2
read -r kamailio_cpu kamailio_rate kamailio_peak kamailio_binding kamailio_before kamailio_overall kamailio_after kamailio_bindings < <(measure 15060)

echo "vantrel   highest REGISTER rate without a failure: $vantrel_rate/s, peak resident memory $((vantrel_peak / 1024)) MB"
echo "kamailio  highest REGISTER rate without a failure: $kamailio_rate/s, peak resident memory $((kamailio_peak / 1024)) MB"
echo "CPU per registration at $CPU_RATE/s: vantrel $vantrel_cpu us, kamailio $kamailio_cpu us (all its processes)"
echo "resident memory per binding: vantrel $vantrel_binding B, kamailio $kamailio_binding B"
for server in vantrel kamailio; do
  b=${server}_before o=${server}_overall a=${server}_after n=${server}_bindings
  echo "$server  resident memory before the load $((${!b} / 1024)) MB, peak over the load $((${!o} / 1024)) MB," \
    "40 s after it $((${!a} / 1024)) MB with ${!n} bindings made"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$kamailio_rate" -gt 0 ]; then
  awk -v a="$vantrel_rate" -v b="$kamailio_rate" 'BEGIN { printf "ratio vantrel/kamailio: %.2f\n", a / b }'
fi
