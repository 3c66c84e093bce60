#!/usr/bin/env bash
# Held WebSocket connections on vantrel's web ports beside nginx from Debian
# holding as many idle keep-alive connections, in one network namespace with
# only loopback, in the same run:
#  - vantrel: COUNT signed-in WebSocket connections (one login's session
#    cookie, as the tabs of one browser share it) from 64 loopback source
#    addresses, over HTTP and over HTTPS; while they are held, every
#    connection pings every 5 seconds for PING seconds and the round trips of
#    the pongs give p50 and p99 (seen from the Python client, so its own
#    loop is part of them);
#  - nginx: COUNT connections that each fetched a small file with keep-alive
#    and then stay idle, plain and over TLS with the certificate vantrel made.
# Memory per connection is the growth of the servers' resident memory
# (vantrel's process; nginx's master and worker) from before the first
# connection to two seconds after the last, over the connections held. The
# summary gives the ratios vantrel/nginx, against the goal that a plain
# WebSocket costs no more than an idle nginx keep-alive connection.
#
# Usage: bash bench/web_socket.sh (as root, from the checkout). Environment:
# COUNT (default 10000), PING (seconds, default 20), VANTREL (a built
# executable; default: a release build made here).
set -euo pipefail
cd "$(dirname "$0")/.."
COUNT=${COUNT:-10000}
PING=${PING:-20}
ADDRESSES=64
namespace=vantrel-websocket
work=$(mktemp -d /tmp/vantrel-websocket-XXXXXX)

need=()
command -v nginx >/dev/null || need+=(nginx)
command -v openssl >/dev/null || need+=(openssl)
command -v curl >/dev/null || need+=(curl)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

source bench/bench_namespace.sh
source bench/nginx_peer.sh

# One descriptor per connection in each process (the client, vantrel,
# nginx's worker), with room to spare where the hard limit allows it.
hard=$(ulimit -Hn)
want=$((COUNT + 2048))
if [ "$hard" != unlimited ] && [ "$hard" -lt "$want" ]; then
  echo "the hard limit of open files ($hard) is below the $want needed" >&2
  exit 1
fi
ulimit -n "$want"

# The two-extension data, 40 with a web password, and a login page.
cp -r tests/data/two_extensions "$work/vantrel"
sed -i 's|</row>|<web_pass>bench40-pw</web_pass></row>|' "$work/vantrel/extensions/1.xml"
mkdir -p "$work/vantrel/html"
echo '<html><body>Login</body></html>' >"$work/vantrel/html/welcome.htm"
echo '<html><body>User</body></html>' >"$work/vantrel/html/usr_index.htm"
head -c 512 /dev/urandom >"$work/vantrel/html/small.bin"
# Connections far above COUNT in all and per source address (a tenth of
# http_threads), no black-listing, an administrator password so that the
# start writes no password file.
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port><http_threads>%d</http_threads><blacklist_attempts>1000000000</blacklist_attempts><pw_pass>bench-only</pw_pass></pbx-config>\n' \
  $((COUNT * 3)) >"$work/vantrel/pbx.xml"
# Each scheme runs on freshly started servers, so that neither measures into
# memory the other freed.
start_vantrel() {
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >>"$work/vantrel.log" 2>&1 &
  server_pid=$!
  wait_listening 8080
  wait_listening 8443
  for _ in $(seq 100); do
    [ -s "$work/vantrel/default_certificate.pem" ] && [ -s "$work/vantrel/default_key.pem" ] && break
    sleep 0.1
  done
  # One login, whose cookie every WebSocket carries.
  rm -f "$work/jar"
  in_ns curl -s -c "$work/jar" http://127.0.0.1:8080/welcome.htm >/dev/null
  in_ns curl -s -b "$work/jar" -c "$work/jar" --data-urlencode login_account=40@pbx.example.test \
    --data-urlencode login_password=bench40-pw http://127.0.0.1:8080/login.htm >/dev/null
  cookie=$(awk '$6 == "session" { v = $7 } END { print v }' "$work/jar")
  if [ ${#cookie} -ne 20 ]; then
    echo "no login session" >&2
    exit 1
  fi
}
stop_vantrel() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
start_vantrel
cp "$work/vantrel/default_certificate.pem" "$work/server.pem"
cp "$work/vantrel/default_key.pem" "$work/server.key"

cat >"$work/nginx.conf" <<CONF
user root;
daemon off;
worker_processes 1;
worker_rlimit_nofile $want;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections $((COUNT + 1024)); }
http {
  access_log off;
  keepalive_timeout 3600s;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:8081 backlog=4096;
    listen 127.0.0.1:8444 ssl backlog=4096;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/vantrel/html;
  }
}
CONF
start_nginx() {
  ip netns exec "$namespace" nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  wait_listening 8081
  wait_listening 8444
}
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true) | tr ' ' ','; }

load() { in_ns /usr/bin/python3 bench/web_socket_load.py "$@"; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

echo "== $COUNT connections from $ADDRESSES addresses, $(nproc) CPUs (load $(load_average) at the start)"
for scheme in plain tls; do
  if [ "$scheme" = plain ]; then vport=8080 nport=8081 tls=(); else vport=8443 nport=8444 tls=(--tls); fi
  [ -n "$server_pid" ] || start_vantrel
  start_nginx
  load ws "$vport" "$COUNT" "$ADDRESSES" "$server_pid" "${tls[@]}" --cookie "$cookie" --ping "$PING" \
    >"$work/vantrel-$scheme.out"
  stop_vantrel
  load http "$nport" "$COUNT" "$ADDRESSES" "$(nginx_pids)" "${tls[@]}" --path /small.bin >"$work/nginx-$scheme.out"
  stop_nginx
  nginx_pid=
  v="$work/vantrel-$scheme.out" n="$work/nginx-$scheme.out"
  echo "$scheme (load $(load_average)):"
  echo "  vantrel WebSocket: held $(value held "$v"), failed $(value failed "$v"), opened in $(value connect_seconds "$v") s," \
    "$(value bytes_per_connection "$v") B per connection (RSS $(value rss_before_kb "$v") -> $(value rss_held_kb "$v") kB)"
  echo "    pings $(value pongs "$v") of $(value pings "$v") answered, p50 $(value ping_p50_ms "$v") ms, p99 $(value ping_p99_ms "$v") ms," \
    "connections lost $(value lost "$v")"
  echo "  nginx keep-alive:  held $(value held "$n"), failed $(value failed "$n"), opened in $(value connect_seconds "$n") s," \
    "$(value bytes_per_connection "$n") B per connection (RSS $(value rss_before_kb "$n") -> $(value rss_held_kb "$n") kB)"
  grep '^error' "$v" "$n" | head -3 || true
  awk -v a="$(value bytes_per_connection "$v")" -v b="$(value bytes_per_connection "$n")" -v s="$scheme" 'BEGIN {
      r = b > 0 ? a / b : 0
      printf "  ratio vantrel/nginx memory per connection: %.2f", r
      if (s == "plain") printf "  (goal <= 1.00: %s)", r <= 1.0 ? "met" : "not met"
      printf "\n" }'
done
