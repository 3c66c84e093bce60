# The shared half of the SIP load benches, sourced by them: a network
# namespace with only loopback, the server under test started in it, load
# from several sipp clients at once, and the server's memory and CPU time.
# The sourcing script sets namespace, CLIENTS, SECONDS_PER_RATE, ATTEMPTS and
# RATES, and defines client_args (the sipp arguments of client N: scenario
# and injection file) and probe (one exchange that succeeds once the server
# on port $1 answers).
# WORK_DIR_PARENT: where the servers' working folders go (default /tmp; a
# tmpfs such as /dev/shm shows the servers without the cost of the disk).
work=$(mktemp -d "${WORK_DIR_PARENT:-/tmp}/sip_load_bench.XXXXXX")

need=()
command -v sipp >/dev/null || need+=(sip-tester)
# A script that compares two builds of vantrel alone sets NEEDS_KAMAILIO=no.
[ "${NEEDS_KAMAILIO:-yes}" = no ] || command -v kamailio >/dev/null || need+=(kamailio)
command -v ip >/dev/null || need+=(iproute2)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

if [ -z "${VANTREL:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  ninja -C build-bench vantrel >/dev/null
  VANTREL=$PWD/build-bench/vantrel
fi

server_pid=
# The process and all its descendants (Kamailio's workers are grandchildren
# of the job that started it).
family() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do family "$child"; done
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  kill $(family "$server_pid") 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

cleanup() {
  stop_server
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

source "$(dirname "${BASH_SOURCE[0]}")/accounts.sh"

# vantrel on the table folders in $1 with further pbx.xml elements in $2; it
# never black-lists the load source, as an administrator sets up a load test.
# The tables are written in the current form, so the settings say so: the
# start-up then skips the upgrade of every account row.
start_vantrel() {
  printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><blacklist_attempts>1000000000</blacklist_attempts>%s%s</pbx-config>\n' \
    "<version>5.1.0</version>" "${2:-}" >"$1/pbx.xml"
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$1" >"$work/vantrel.log" 2>&1 &
  server_pid=$!
}

# Kamailio with the configuration file $1, its workers KAMAILIO_CHILDREN and
# its tables in $work/kamailio_db.
start_kamailio() {
  sed -e "s|^children=.*|children=$KAMAILIO_CHILDREN|" -e "s|text://DBDIR|text://$work/kamailio_db|" "$1" \
    >"$work/kamailio.cfg"
  ip netns exec "$namespace" kamailio -DD -E -f "$work/kamailio.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
  server_pid=$!
}

# Waits until the server on the port answers the probe, at most 30 s.
wait_for_answer() {
  local port=$1
  for _ in $(seq 1 60); do
    probe "$port" && return 0
    sleep 0.5
  done
  echo "no answer on port $port" >&2
  return 1
}

# Resident memory in kB of the server process and its children.
resident_kb() {
  local pids
  pids=$(family "$1" | paste -sd, -)
  ps -o rss= --pid "$pids" 2>/dev/null | awk '{ sum += $1 } END { print sum + 0 }'
}

# The server process's memory in kB as "rss pss heap mapped": its resident
# and proportional set sizes, and of the resident memory what lies in the
# system allocator's main arena and what in anonymous mappings beside it
# (the string allocator's runs, the threads' stacks and other arenas).
memory_kinds_kb() {
  awk '/^Pss:/ { pss += $2 }
       /^[0-9a-f]+-[0-9a-f]+ / { heap = ($6 == "[heap]"); anon = (NF == 5) }
       /^Rss:/ { rss += $2; if (heap) h += $2; else if (anon) a += $2 }
       END { print rss + 0, pss + 0, h + 0, a + 0 }' "/proc/$1/smaps" 2>/dev/null || echo "0 0 0 0"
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
# answer fails it (or more than TOLERANCE_PER_MILLE calls of a thousand, when
# that is set). Also leaves the server's peak memory in $work/peak.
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
    in_ns sipp $(client_args "$client") ${SIPP_BUFFER:+-buff_size "$SIPP_BUFFER"} -m "$calls" -r "$share" -rp 1000 -l "$calls" -nr \
      -recv_timeout 2000 -timeout $((seconds * 4 + 10)) -i 127.0.0.1 -p $((25060 + client)) \
      127.0.0.1:"$port" >"$work/sipp$client.out" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  rm -f "$work/sampling"
  wait "$sampler" 2>/dev/null || true
  # The highest peak of every step since the last reset, and the calls that
  # succeeded over all steps (for a registrar: the bindings it holds).
  local overall=$(cat "$work/overall_peak" 2>/dev/null || echo 0) peak=$(cat "$work/peak")
  [ "$peak" -gt "$overall" ] && echo "$peak" >"$work/overall_peak"
  for client in $(seq 1 "$CLIENTS"); do
    awk -F'|' '/Successful call/ { ok = $3 } END { print ok + 0 }' "$work/sipp$client.out"
  done | awk -v before="$(cat "$work/succeeded" 2>/dev/null || echo 0)" '{ sum += $1 } END { print before + sum }' \
    >"$work/succeeded.new" && mv "$work/succeeded.new" "$work/succeeded"
  # With a tolerance, a step passes when at most that many of every
  # thousand attempts failed (sipp's counts of failed and successful calls).
  if [ "$failed" -ne 0 ] && [ "${TOLERANCE_PER_MILLE:-0}" -gt 0 ]; then
    local counts ok bad
    counts=$(for client in $(seq 1 "$CLIENTS"); do
      awk -F'|' '/Successful call/ { ok = $3 } /Failed call/ { bad = $3 } END { print ok + 0, bad + 0 }' \
        "$work/sipp$client.out"
    done | awk '{ ok += $1; bad += $2 } END { print ok + 0, bad + 0 }')
    echo "  ($rate/s: ${counts#* } of $((${counts% *} + ${counts#* })) calls failed)" >&2
    read -r ok bad <<<"$counts"
    [ $((bad * 1000)) -le $(((ok + bad) * TOLERANCE_PER_MILLE)) ] && [ $((ok + bad)) -gt 0 ] && failed=0
  fi
  return $failed
}

# CPU time in clock ticks of the server process and its descendants.
cpu_ticks() {
  for p in $(family "$1"); do awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{ sum += $1 } END { print sum + 0 }'
}

# "name ticks" of every thread of the server process and its descendants,
# threads of one name summed (Kamailio's workers are processes, named alike).
thread_ticks() {
  for p in $(family "$1"); do
    for task in /proc/"$p"/task/*; do
      awk -v name="$(cat "$task/comm" 2>/dev/null)" '{ print name, $14 + $15 }' "$task/stat" 2>/dev/null || true
    done
  done | awk '{ sum[$1] += $2 } END { for (n in sum) print n, sum[n] }'
}

# Microseconds of server CPU per call of the scenario at the rate for the
# seconds, printed with one decimal. The share of a core each thread took
# goes to stderr, busiest first (threads under 1 % left out): where the
# time per call goes.
cpu_per_call() {
  local port=$1 rate=$2 seconds=$3 before after threads_before
  threads_before=$(thread_ticks "$server_pid")
  before=$(cpu_ticks "$server_pid")
  clean_step "$port" "$rate" "$seconds" || echo "  (the timed load lost calls)" >&2
  after=$(cpu_ticks "$server_pid")
  { echo "$threads_before" | sed 's/^/before /'; thread_ticks "$server_pid" | sed 's/^/after /'; } |
    awk -v hz="$(getconf CLK_TCK)" -v s="$seconds" '
      $1 == "before" { was[$2] = $3; next }
      { share = ($3 - was[$2]) / hz / s * 100; if (share >= 1) printf "%.1f %s\n", share, $2 }' |
    sort -rn | awk '{ printf "%s%s %s%%", (NR > 1 ? ", " : "  threads: "), $2, $1 } END { if (NR) print "" }' >&2
  awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n=$((rate * seconds)) \
    'BEGIN { printf "%.1f", d / hz / n * 1e6 }'
}

# The highest rate of RATES at which every call of the scenario succeeded. A
# loopback load on a shared machine has hiccups of its own, so each rate gets
# up to ATTEMPTS tries and counts when one of them is clean; the same for
# every server. Prints the rate and the peak memory at it (kB).
highest_clean_rate() {
  local port=$1 best=0 best_peak=0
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
