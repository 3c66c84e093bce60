#!/usr/bin/env bash
# Static files from the web router beside nginx, both in a network namespace
# with only loopback, under wrk in the same run:
#  1. keep-alive, 50 connections: a 2 KB and a 300 KB file of "tftp/" (the
#     large one streamed from disk), over HTTP and over HTTPS: requests per
#     second and p50/p99 latency of each server;
#  2. new HTTPS connections per second, one request each ("Connection:
#     close"), 50 at a time.
# nginx runs one worker with sendfile on and serves the same files. For every
# case it prints both servers' figures, the ratio vantrel/nginx of the rates
# and of the p99 latencies, and the CPU time each server spent per request.
# Goal: keep-alive rates at least 1.2x nginx's over HTTP and 1.0x over HTTPS,
# p99 no worse.
# Usage: bash bench/web_static.sh (as root, from the checkout). Environment:
# DURATION (seconds per case, default 10), THREADS (wrk threads, default 2),
# VANTREL (a built executable; default: built here).
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10}
THREADS=${THREADS:-2}
CONNECTIONS=50
namespace=vantrel-webstatic
work=$(mktemp -d /tmp/vantrel-webstatic-XXXXXX)

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx)
command -v openssl >/dev/null || need+=(openssl)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

source bench/bench_namespace.sh
nginx_pid=
stop_nginx() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
}
trap 'stop_nginx; cleanup' EXIT

# The same files for both servers.
mkdir -p "$work/vantrel/tftp"
head -c 2048 /dev/urandom >"$work/vantrel/tftp/small.bin"
head -c 300000 /dev/urandom >"$work/vantrel/tftp/large.bin"

printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port><http_threads>1000</http_threads><blacklist_attempts>1000000000</blacklist_attempts><pw_pass>bench-only</pw_pass></pbx-config>\n' \
  >"$work/vantrel/pbx.xml"
in_ns "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!

(cd "$work" && openssl req -x509 -newkey rsa:2048 -nodes -keyout nginx.key -out nginx.pem -days 2 \
  -subj '/CN=127.0.0.1') >/dev/null 2>&1
cat >"$work/nginx.conf" <<CONF
user root;
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:8081;
    listen 127.0.0.1:8444 ssl;
    ssl_certificate $work/nginx.pem;
    ssl_certificate_key $work/nginx.key;
    root $work/vantrel;
  }
}
CONF
in_ns nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

for port in 8080 8443 8081 8444; do
  for _ in $(seq 100); do in_ns ss -Hltn "sport = :$port" | grep -q LISTEN && break; sleep 0.1; done
done
in_ns curl -sk -o /dev/null "https://127.0.0.1:8443/tftp/small.bin" || { tail -20 "$work/vantrel.log"; exit 1; }
cmp <(in_ns curl -sk "https://127.0.0.1:8443/tftp/large.bin") "$work/vantrel/tftp/large.bin"
cmp <(in_ns curl -sk "https://127.0.0.1:8444/tftp/large.bin") "$work/vantrel/tftp/large.bin"

# CPU seconds (user and system) of the processes so far: vantrel's process,
# or nginx's master and worker together.
cpu_of() {
  local total=0 pid ticks
  for pid in "$@"; do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f", t / hz }'
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

# One wrk run: "rate p50_ms p99_ms requests cpu_seconds".
measure() {
  local url=$1 close=$2 who=$3 before after out pids
  if [ "$who" = vantrel ]; then pids=$server_pid; else pids=$(nginx_pids); fi
  before=$(cpu_of $pids)
  if [ "$close" = yes ]; then
    out=$(in_ns wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency -H 'Connection: close' "$url")
  else
    out=$(in_ns wrk -t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency "$url")
  fi
  after=$(cpu_of $pids)
  echo "$out" | awk -v cpu="$(awk -v a="$before" -v b="$after" 'BEGIN { print b - a }')" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000;
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0;
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000;
      return v + 0;
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /requests in/ { n = $1 }
    /^Requests\/sec:/ { rate = $2 }
    /Non-2xx|Socket errors/ { print "  wrk: " $0 > "/dev/stderr" }
    END { printf "%.0f %.3f %.3f %d %.4f\n", rate, p50, p99, n, cpu }'
}

report() {
  local name=$1 goal=$2 v=$3 n=$4
  read -r vr v50 v99 vn vcpu <<<"$v"
  read -r nr n50 n99 nn ncpu <<<"$n"
  awk -v name="$name" -v goal="$goal" -v vr="$vr" -v v50="$v50" -v v99="$v99" -v vn="$vn" -v vcpu="$vcpu" \
    -v nr="$nr" -v n50="$n50" -v n99="$n99" -v nn="$nn" -v ncpu="$ncpu" 'BEGIN {
      printf "%s\n", name
      printf "  vantrel: %8d req/s  p50 %7.3f ms  p99 %7.3f ms  CPU %6.1f us/req\n", vr, v50, v99, vn ? vcpu * 1e6 / vn : 0
      printf "  nginx:   %8d req/s  p50 %7.3f ms  p99 %7.3f ms  CPU %6.1f us/req\n", nr, n50, n99, nn ? ncpu * 1e6 / nn : 0
      rate = nr ? vr / nr : 0
      p99r = n99 ? v99 / n99 : 0
      printf "  ratio rate %.2f (goal %s), p99 %.2f (goal <= 1.00): %s\n", rate, goal, p99r,
        (goal == "-" || (rate >= goal && p99r <= 1.0)) ? "met" : "not met"
    }'
}

echo "== static files, $CONNECTIONS connections, ${DURATION}s per case (load $(cut -d' ' -f1 /proc/loadavg))"
for file in small.bin large.bin; do
  report "HTTP keep-alive $file" 1.2 "$(measure "http://127.0.0.1:8080/tftp/$file" no vantrel)" \
    "$(measure "http://127.0.0.1:8081/tftp/$file" no nginx)"
  report "HTTPS keep-alive $file" 1.0 "$(measure "https://127.0.0.1:8443/tftp/$file" no vantrel)" \
    "$(measure "https://127.0.0.1:8444/tftp/$file" no nginx)"
done
report "HTTPS new connections, one request each (small.bin)" - \
  "$(measure "https://127.0.0.1:8443/tftp/small.bin" yes vantrel)" \
  "$(measure "https://127.0.0.1:8444/tftp/small.bin" yes nginx)"
