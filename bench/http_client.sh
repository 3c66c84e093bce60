#!/usr/bin/env bash
# The HTTP client beside curl, in a network namespace of its own:
#  1. 10,000 GETs of 1 KiB files queued to one nginx over HTTPS (a test CA
#     made by openssl), against curl -K fetching the same URLs in one
#     process over one kept-open connection. Goal: more requests per second
#     than curl.
#  2. 100,000 requests over 200 entries (hosts 127.0.0.1 … 127.0.0.200) to a
#     Python peer answering each request 50 ms after it came: every callback
#     exactly once, none dropped, resident memory back once drained.
# Usage: bench/http_client.sh (as root, from the source folder).
set -euo pipefail
cd "$(dirname "$0")/.."
namespace=vantrel-httpbench
work=$(mktemp -d /tmp/vantrel-httpbench-XXXXXX)
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=ON >/dev/null
ninja -C build-bench http_client_load >/dev/null
load=$PWD/build-bench/bench/http_client_load
nginx_pid=
peer_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
in_ns() { ip netns exec "$namespace" "$@"; }

(cd "$work" &&
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Bench CA' &&
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=bench' &&
  printf 'subjectAltName=IP:127.0.0.1' > server.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem) >/dev/null 2>&1
mkdir -p "$work/www"
for i in $(seq 0 99); do head -c 1024 /dev/urandom > "$work/www/f$i"; done
cat > "$work/nginx.conf" <<CONF
user root;
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events {}
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:8443 ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
  }
}
CONF
# Background peers start without the in_ns function: a function in the
# background is a subshell, so $! would not be the peer and clean-up would
# leave it running.
ip netns exec "$namespace" nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do in_ns ss -Hltn 'sport = :8443' | grep -q LISTEN && break; sleep 0.1; done

echo "== 10,000 GETs of 1 KiB over HTTPS to one nginx (load $(cut -d' ' -f1 /proc/loadavg))"
in_ns "$load" one 10000 https 127.0.0.1:8443 /f 1024 "$work/ca.pem"
: > "$work/curl.conf"
for i in $(seq 0 9999); do printf 'url = "https://127.0.0.1:8443/f%d"\noutput = "/dev/null"\n' $((i % 100)) >> "$work/curl.conf"; done
start=$(date +%s.%N)
in_ns curl -s --cacert "$work/ca.pem" -K "$work/curl.conf"
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "curl -K: %.0f per second\n", 10000 / (e - s) }'

ip netns exec "$namespace" python3 bench/http_slow_peer.py 8080 > "$work/peer.out" &
peer_pid=$!
for _ in $(seq 50); do grep -q ready "$work/peer.out" 2>/dev/null && break; sleep 0.1; done
echo "== 100,000 requests over 200 entries, each answered after 50 ms (load $(cut -d' ' -f1 /proc/loadavg))"
in_ns "$load" spread 100000 200 http 8080 /
