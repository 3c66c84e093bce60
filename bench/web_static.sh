#!/usr/bin/env bash
# Static files from vantrel's web server beside nginx from Debian, both in a
# network namespace with only loopback, under wrk in the same run:
#  1. keep-alive, 50 connections: a 2 KB and a 300 KB file of "tftp/" (the
#     large one streamed from disk by vantrel), over HTTP and over HTTPS:
#     requests per second and p50/p99 latency of each server; and the
#     sign-in page over HTTP, which vantrel serves as a page of its web
#     files and nginx as a file;
#  2. new HTTPS connections per second: one request each ("Connection:
#     close"), 50 connections at a time. wrk offers the TLS session of a
#     connection's previous round again, so after the first round these are
#     resumed handshakes (no RSA, no key exchange) on both servers.
# nginx runs one worker with sendfile on, serves the same folder and uses
# the certificate and key vantrel made for itself at its first start (the
# default pair of its working folder). vantrel speaks TLS 1.2 only, so nginx
# is held to the protocol version, cipher suite and curve that vantrel
# agreed with openssl, which wrk also uses: both servers do the same work.
#
# Every case runs REPEATS times, vantrel and nginx one after the other each
# time, so that the load of the shared machine falls on both alike; each run
# prints both servers' figures with the load average at its start, the ratio
# vantrel/nginx of the rates and of the p99 latencies, and the CPU time each
# server spent per request (user and system time of vantrel's process, of
# nginx's master and worker, over the requests wrk counted). The summary
# gives the median ratios per case against the goals: keep-alive rates at
# least 1.2x nginx's over HTTP and 1.0x over HTTPS, p99 no worse.
#
# Usage: bash bench/web_static.sh (as root, from the checkout). Environment:
# DURATION (seconds per run, default 10), REPEATS (default 3), THREADS (wrk
# threads, default 2), CASES (a subset of: http-small http-large http-login
# https-small https-large https-new; http-login is the sign-in page, which
# nginx serves as a file), VANTREL (a built executable; default: built here),
# PERF=yes (record vantrel with perf record -g during one extra
# run per case; the reports are left in the folder that KEEP keeps).
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10}
REPEATS=${REPEATS:-3}
THREADS=${THREADS:-2}
CASES=${CASES:-"http-small http-large http-login https-small https-large https-new"}
CONNECTIONS=50
namespace=vantrel-webstatic
work=$(mktemp -d /tmp/vantrel-webstatic-XXXXXX)

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx)
command -v openssl >/dev/null || need+=(openssl)
command -v curl >/dev/null || need+=(curl)
[ "${PERF:-}" = yes ] && ! command -v perf >/dev/null && need+=(linux-perf)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

source bench/bench_namespace.sh
source bench/nginx_peer.sh

# The same files for both servers.
mkdir -p "$work/vantrel/tftp"
head -c 2048 /dev/urandom >"$work/vantrel/tftp/small.bin"
head -c 300000 /dev/urandom >"$work/vantrel/tftp/large.bin"
# The sign-in page as the build ships it: vantrel's from its "html/" folder,
# nginx's as a file at the same path.
mkdir -p "$work/vantrel/html"
cp web/files/welcome.htm "$work/vantrel/html/welcome.htm"
cp web/files/welcome.htm "$work/vantrel/welcome.htm"

# Enough connections per address for wrk's 50 (a tenth of http_threads), no
# black-listing of the load source, and an administrator password so that
# the start writes no password file.
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port><http_threads>1000</http_threads><blacklist_attempts>1000000000</blacklist_attempts><pw_pass>bench-only</pw_pass></pbx-config>\n' \
  >"$work/vantrel/pbx.xml"
# Started by ip itself, not through a shell function, so that $! is the
# server's own process: its CPU time is read there, and the kill at the end
# reaches it.
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
wait_listening 8080
wait_listening 8443

# The certificate vantrel made at its start, and what it agrees with openssl.
for _ in $(seq 100); do
  [ -s "$work/vantrel/default_certificate.pem" ] && [ -s "$work/vantrel/default_key.pem" ] && break
  sleep 0.1
done
cp "$work/vantrel/default_certificate.pem" "$work/server.pem"
cp "$work/vantrel/default_key.pem" "$work/server.key"
agreed=$(in_ns openssl s_client -brief -connect 127.0.0.1:8443 </dev/null 2>&1 || true)
protocol=$(echo "$agreed" | awk -F': ' '/^Protocol version/ { print $2 }')
cipher=$(echo "$agreed" | awk -F': ' '/^Ciphersuite/ { print $2 }')
curve=$(echo "$agreed" | awk -F': ' '/^(Server Temp Key|Peer Temp Key)/ { split($2, a, ", "); print a[1] }' | head -1)
if [ -z "$protocol" ] || [ -z "$cipher" ]; then
  echo "no TLS handshake with vantrel:" >&2
  echo "$agreed" >&2
  exit 1
fi
case "$curve" in
  X25519 | X448) ;;
  *) curve=${curve:-prime256v1} ;;
esac
[ "$curve" = P-256 ] && curve=prime256v1
[ "$curve" = P-384 ] && curve=secp384r1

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
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    ssl_protocols $protocol;
    ssl_ciphers $cipher;
    ssl_ecdh_curve $curve;
    root $work/vantrel;
  }
}
CONF
ip netns exec "$namespace" nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
wait_listening 8081
wait_listening 8444

# Both serve the same bytes, over both protocols, before anything is timed.
for url in http://127.0.0.1:8080 https://127.0.0.1:8443 http://127.0.0.1:8081 https://127.0.0.1:8444; do
  for file in small.bin large.bin; do
    if ! cmp -s <(in_ns curl -skf "$url/tftp/$file") "$work/vantrel/tftp/$file"; then
      echo "$url/tftp/$file does not give the file" >&2
      tail -20 "$work/vantrel.log" >&2
      exit 1
    fi
  done
done
nginx_agreed=$(in_ns openssl s_client -brief -connect 127.0.0.1:8444 </dev/null 2>&1 || true)
echo "TLS: vantrel $protocol $cipher $curve;" \
  "nginx $(echo "$nginx_agreed" | awk -F': ' '/^Protocol version/ { p = $2 } /^Ciphersuite/ { c = $2 } END { print p, c }')," \
  "same certificate: $(cmp -s "$work/server.pem" "$work/vantrel/default_certificate.pem" && echo yes || echo no)"

# CPU clock ticks (user and system) of the processes so far.
cpu_ticks() {
  local total=0 pid ticks
  for pid in "$@"; do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

# One wrk run: "rate p50_ms p99_ms requests cpu_seconds errors".
measure() {
  local url=$1 close=$2 who=$3 before after pids
  local args=(-t "$THREADS" -c "$CONNECTIONS" -d "${DURATION}s" --latency)
  [ "$close" = yes ] && args+=(-H 'Connection: close')
  if [ "$who" = vantrel ]; then pids=$server_pid; else pids=$(nginx_pids); fi
  before=$(cpu_ticks $pids)
  in_ns wrk "${args[@]}" "$url" >"$work/wrk.out"
  after=$(cpu_ticks $pids)
  awk -v who="$who" -v cpu="$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000;
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0;
      if (v ~ /m$/) return substr(v, 1, length(v) - 1) * 60000;
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000;
      return v + 0;
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    / requests in / { n = $1 }
    /^Requests\/sec:/ { rate = $2 }
    /Non-2xx/ { errors += $NF }
    /Socket errors/ { print "  " who " wrk: " $0 > "/dev/stderr"; gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
    END { printf "%.0f %.3f %.3f %d %.2f %d\n", rate, p50, p99, n, cpu, errors }' "$work/wrk.out"
}

# Prints one run of both servers and keeps its ratios for the summary.
report_run() {
  local name=$1 run=$2 load=$3 v=$4 n=$5
  awk -v name="$name" -v run="$run" -v load="$load" -v v="$v" -v n="$n" 'BEGIN {
      split(v, a, " "); split(n, b, " ")
      printf "%s, run %d (load %s)\n", name, run, load
      printf "  vantrel: %8d req/s  p50 %8.3f ms  p99 %8.3f ms  CPU %7.1f us/req  errors %d\n",
        a[1], a[2], a[3], a[4] ? a[5] * 1e6 / a[4] : 0, a[6]
      printf "  nginx:   %8d req/s  p50 %8.3f ms  p99 %8.3f ms  CPU %7.1f us/req  errors %d\n",
        b[1], b[2], b[3], b[4] ? b[5] * 1e6 / b[4] : 0, b[6]
      printf "  ratio vantrel/nginx: rate %.2f  p99 %.2f  CPU per request %.2f\n",
        b[1] ? a[1] / b[1] : 0, b[3] ? a[3] / b[3] : 0,
        (a[4] && b[4] && b[5]) ? (a[5] / a[4]) / (b[5] / b[4]) : 0
    }'
  awk -v name="$name" -v v="$v" -v n="$n" 'BEGIN {
      split(v, a, " "); split(n, b, " ")
      printf "%s\t%f\t%f\t%f\n", name, b[1] ? a[1] / b[1] : 0, b[3] ? a[3] / b[3] : 0,
        (a[4] && b[4] && b[5]) ? (a[5] / a[4]) / (b[5] / b[4]) : 0
    }' >>"$work/ratios"
}

run_case() {
  local name=$1 path=$2 scheme=$3 close=$4 vport nport load v n
  if [ "$scheme" = http ]; then vport=8080 nport=8081; else vport=8443 nport=8444; fi
  # Warm-up of both, not counted.
  DURATION=2 measure "$scheme://127.0.0.1:$vport$path" "$close" vantrel >/dev/null
  DURATION=2 measure "$scheme://127.0.0.1:$nport$path" "$close" nginx >/dev/null
  for run in $(seq 1 "$REPEATS"); do
    load=$(load_average)
    # The order alternates, so that neither server always runs second.
    if [ $((run % 2)) -eq 1 ]; then
      v=$(measure "$scheme://127.0.0.1:$vport$path" "$close" vantrel)
      n=$(measure "$scheme://127.0.0.1:$nport$path" "$close" nginx)
    else
      n=$(measure "$scheme://127.0.0.1:$nport$path" "$close" nginx)
      v=$(measure "$scheme://127.0.0.1:$vport$path" "$close" vantrel)
    fi
    report_run "$name" "$run" "$load/$(load_average)" "$v" "$n"
  done
  if [ "${PERF:-}" = yes ]; then
    local slug
    slug=$(echo "$name" | tr -c 'A-Za-z0-9\n' '-' | tr -s '-')
    in_ns perf record -g -F 999 -p "$server_pid" -o "$work/perf-$slug.data" -- sleep "$DURATION" \
      >/dev/null 2>&1 &
    local perf_pid=$!
    measure "$scheme://127.0.0.1:$vport$path" "$close" vantrel >/dev/null
    wait "$perf_pid" || true
    perf report -i "$work/perf-$slug.data" --no-children --sort sym --stdio -g none 2>/dev/null \
      >"$work/perf-$slug.symbols.txt" || true
    perf report -i "$work/perf-$slug.data" --no-children --sort comm --stdio -g none 2>/dev/null \
      >"$work/perf-$slug.threads.txt" || true
    echo "  perf: $work/perf-$slug.symbols.txt, $work/perf-$slug.threads.txt"
  fi
}

echo "== static files, $CONNECTIONS connections, ${DURATION}s per run, $REPEATS runs per case," \
  "wrk with $THREADS threads, $(nproc) CPUs (load $(load_average) at the start)"
: >"$work/ratios"
for case_name in $CASES; do
  case "$case_name" in
    http-small) run_case "HTTP keep-alive 2 KB" /tftp/small.bin http no ;;
    http-large) run_case "HTTP keep-alive 300 KB" /tftp/large.bin http no ;;
    http-login) run_case "HTTP keep-alive sign-in page" /welcome.htm http no ;;
    https-small) run_case "HTTPS keep-alive 2 KB" /tftp/small.bin https no ;;
    https-large) run_case "HTTPS keep-alive 300 KB" /tftp/large.bin https no ;;
    https-new) run_case "HTTPS new connections, one 2 KB request each" /tftp/small.bin https yes ;;
    *) echo "unknown case $case_name" >&2; exit 1 ;;
  esac
done

# Median ratios per case against the goals.
echo "== median over $REPEATS runs (vantrel/nginx)"
awk -F'\t' '
  { names[$1] = 1; order[++k] = $1; rate[$1, ++count[$1]] = $2; p99[$1, count[$1]] = $3; cpu[$1, count[$1]] = $4 }
  function median(arr, name, m,   i, j, t, v) {
    for (i = 1; i <= m; i++) v[i] = arr[name, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  END {
    for (i = 1; i <= k; i++) {
      name = order[i]
      if (done[name]++) continue
      m = count[name]
      r = median(rate, name, m); p = median(p99, name, m); c = median(cpu, name, m)
      if (name ~ /sign-in/) {
        # A page that vantrel looks up among its web files on every request:
        # held to the CPU per request of nginx, not to its rate.
        printf "%-46s rate %.2f  p99 %.2f  CPU per request %.2f  goal: CPU per request <= 1.20: %s\n",
          name, r, p, c, c <= 1.2 ? "met" : "not met"
        continue
      }
      goal = name ~ /^HTTP keep-alive/ ? 1.2 : name ~ /^HTTPS keep-alive/ ? 1.0 : 0
      verdict = goal ? ((r >= goal && p <= 1.0) ? "met" : "not met") : "no goal"
      printf "%-46s rate %.2f  p99 %.2f  CPU per request %.2f  goal: rate >= %s, p99 <= 1.00: %s\n",
        name, r, p, c, goal ? goal : "-", verdict
    }
  }' "$work/ratios"
