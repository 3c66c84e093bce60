#!/usr/bin/env bash
# TFTP transfers per second: CLIENTS concurrent tftp-hpa clients (default
# 200) each fetch a 64 KiB file of the "tftp/" folder ROUNDS times (default
# 5), first from vantrel, then from tftpd-hpa serving the same file, in the
# same run and the same network namespace (only loopback up). Every client's
# last copy is compared with the original, so a fast but wrong transfer does
# not count. It prints the rates and each server's CPU time per transfer
# (tftpd-hpa's children included). Run as root from the checkout:
#   bash bench/tftp.sh
#
# Environment: CLIENTS, ROUNDS, VANTREL (a built executable; default
# build/vantrel, else built here as bench_namespace.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."

CLIENTS=${CLIENTS:-200}
ROUNDS=${ROUNDS:-5}
# Its own name per run: two runs at once must not remove each other's.
namespace=vantrel_tftp_bench_$$
work=$(mktemp -d /tmp/tftp_bench.XXXXXX)
# tftpd-hpa reads as an unprivileged user.
chmod 755 "$work"
if [ -z "${VANTREL:-}" ] && [ -x build/vantrel ]; then VANTREL=$PWD/build/vantrel; fi
for program in tftp in.tftpd; do
  command -v "$program" >/dev/null || { echo "$program is not installed (packages tftp-hpa, tftpd-hpa)" >&2; exit 1; }
done

source bench/bench_namespace.sh

tftpd_pid=
stop_tftpd() {
  if [ -n "$tftpd_pid" ]; then kill "$tftpd_pid" 2>/dev/null || true; wait "$tftpd_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_tftpd EXIT

mkdir -p "$work/vantrel/tftp" "$work/tftpd" "$work/out"
head -c 65536 /dev/urandom >"$work/vantrel/tftp/file64k.bin"
cp "$work/vantrel/tftp/file64k.bin" "$work/tftpd/file64k.bin"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_tftp_port>6969</ip_tftp_port><log_event_tftp>1</log_event_tftp><pw_pass>bench-only-password</pw_pass></pbx-config>\n' \
  >"$work/vantrel/pbx.xml"

# Started without the in_ns function: a function in the background is a
# subshell, and its pid is not the server's, so the server outlived the run.
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
# Any address: a name lookup of 127.0.0.1 fails where only loopback is up.
ip netns exec "$namespace" in.tftpd -L -s "$work/tftpd" -a :7069 >"$work/tftpd.log" 2>&1 &
tftpd_pid=$!
for _ in $(seq 1 200); do
  ports=$(in_ns ss -H -lnu)
  if grep -q ':6969 ' <<<"$ports" && grep -q ':7069 ' <<<"$ports"; then break; fi
  sleep 0.05
done

# One run against a port: seconds taken, after checking every client's copy.
run_clients() {
  local port=$1 label=$2 started ended
  rm -f "$work/out/"*
  local pids=()
  started=$(date +%s.%N)
  for c in $(seq 1 "$CLIENTS"); do
    ip netns exec "$namespace" bash -c "for r in \$(seq 1 $ROUNDS); do tftp -m binary 127.0.0.1 $port -c get file64k.bin $work/out/$c.bin || exit 1; done" &
    pids+=($!)
  done
  wait "${pids[@]}" 2>/dev/null || true
  ended=$(date +%s.%N)
  local bad=0
  for c in $(seq 1 "$CLIENTS"); do
    cmp -s "$work/out/$c.bin" "$work/tftpd/file64k.bin" || bad=$((bad + 1))
  done
  awk -v a="$started" -v b="$ended" -v n=$((CLIENTS * ROUNDS)) -v label="$label" -v bad="$bad" \
    'BEGIN { printf "%-10s %d transfers in %.2f s: %.1f transfers/s (%d clients with a wrong copy)\n", label, n, b - a, n / (b - a), bad }'
}

# The main thread serves every transfer: its time on a CPU and its time
# runnable but waiting for one show whether it, or the machine, bounds the
# figure.
main_thread_times() { cut -d' ' -f1-2 "/proc/$server_pid/task/$server_pid/schedstat" 2>/dev/null || echo "0 0"; }
# CPU seconds of a process: its own user and system time with that of the
# children it reaped (tftpd-hpa forks one per transfer).
process_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); print ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}
cpu_per_transfer() {
  awk -v a="$2" -v b="$3" -v n=$((CLIENTS * ROUNDS)) -v label="$1" \
    'BEGIN { printf "%-10s CPU per transfer %.2f ms (%.2f s over %d transfers)\n", label, (b - a) * 1000 / n, b - a, n }'
}
before_times=$(main_thread_times)
before_cpu=$(process_seconds "$server_pid")
run_clients 6969 vantrel
after_cpu=$(process_seconds "$server_pid")
after_times=$(main_thread_times)
echo "$before_times $after_times" | awk '{ printf "vantrel main thread: %.2f s on a CPU, %.2f s waiting for one\n", ($3 - $1) / 1e9, ($4 - $2) / 1e9 }'
cpu_per_transfer vantrel "$before_cpu" "$after_cpu"
before_cpu=$(process_seconds "$tftpd_pid")
run_clients 7069 tftpd-hpa
after_cpu=$(process_seconds "$tftpd_pid")
cpu_per_transfer tftpd-hpa "$before_cpu" "$after_cpu"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
