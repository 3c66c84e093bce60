#!/usr/bin/env bash
# Logins to vantrel's web interface under wrk, beside nginx from Debian
# serving the same login page as a static file, both in a network namespace
# with only loopback, in the same run:
#  1. form logins: each of 32 connections fetches the login page (which
#     starts no session), then posts the login form of extension 40 (which
#     starts the visitor's session it is checked in) and gets the redirect
#     to its page with the new session's cookie; a login counts when the 302
#     with a cookie comes back. Every redirect, this one too, is held back one second
#     by the server, so a connection logs in at most once a second: the rate
#     of this case is bounded by 32 per second whatever the server's speed.
#  2. parameter logins (page, username and password in one POST, answered
#     with the page itself and the new cookie, no hold): the same login
#     machinery (credential check, session, token, new id) without the
#     redirect's hold, 32 connections.
#  3. nginx: the login page as a static file, 32 connections, keep-alive.
# Each case prints requests and logins per second and wrk's p50/p99; the
# ratios vantrel/nginx of the login rates are printed per run and as the
# median over the runs. Then 100,000 parameter logins more (sessions that
# stay until they expire) and the growth of vantrel's resident memory per
# session they left.
#
# Usage: bash bench/web_login.sh (as root, from the checkout). Environment:
# DURATION (seconds per run, default 10), REPEATS (default 3), SESSIONS
# (logins of the memory figure, default 100000), VANTREL (a built
# executable; default: built here).
set -euo pipefail
cd "$(dirname "$0")/.."
DURATION=${DURATION:-10}
REPEATS=${REPEATS:-3}
SESSIONS=${SESSIONS:-100000}
CONNECTIONS=32
namespace=vantrel-weblogin
work=$(mktemp -d /tmp/vantrel-weblogin-XXXXXX)

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || need+=(nginx)
command -v curl >/dev/null || need+=(curl)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

source bench/bench_namespace.sh
source bench/nginx_peer.sh

# The test data's domain and extensions, a web password for 40, a system
# administrator, and the login page both servers give.
cp -r tests/data/two_extensions "$work/vantrel"
sed -i 's|</row>|<web_pass>bench40-pw</web_pass></row>|' "$work/vantrel/extensions/1.xml"
mkdir -p "$work/vantrel/admins" "$work/vantrel/html"
echo '<row><name>benchadm</name><password>bench-adm-pw</password></row>' >"$work/vantrel/admins/1.xml"
echo 2 >"$work/vantrel/admins/index.txt"
cat >"$work/vantrel/html/welcome.htm" <<'PAGE'
<html><head><title>Login</title></head><body>
<form method="post" action="/login.htm"><input name="login_account"><input type="password" name="login_password">
<input type="submit" value="Log in"></form></body></html>
PAGE
echo '<html><head><title>User</title></head><body>Logged in</body></html>' >"$work/vantrel/html/usr_index.htm"

# Enough connections per address for wrk's 32 (a tenth of http_threads), no
# black-listing of the load source, sessions that outlive the run.
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port><http_threads>1000</http_threads><blacklist_attempts>1000000000</blacklist_attempts><session_timeout>36000</session_timeout><pw_pass>bench-only</pw_pass></pbx-config>\n' \
  >"$work/vantrel/pbx.xml"
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
wait_listening 8080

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
  default_type text/html;
  server {
    listen 127.0.0.1:8081;
    root $work/vantrel/html;
  }
}
CONF
ip netns exec "$namespace" nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
wait_listening 8081

# wrk's scripts. One connection per thread, so that a thread's state is its
# connection's: whether the page or the form comes next.
cat >"$work/form_login.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) posting = false; logins = 0; failures = 0 end
function request()
  if not posting then
    return wrk.format("GET", "/welcome.htm", {["Host"] = "pbx.example.test"})
  end
  return wrk.format("POST", "/login.htm", {["Host"] = "pbx.example.test",
                    ["Content-Type"] = "application/x-www-form-urlencoded"},
                    "login_account=40&login_password=bench40-pw")
end
function response(status, headers, body)
  local set = headers["Set-Cookie"]
  local id = set and string.match(set, "^session=([0-9a-z]+);")
  if posting then
    if status == 302 and id then logins = logins + 1 else failures = failures + 1 end
  elseif status ~= 200 or id then
    failures = failures + 1
  end
  posting = not posting
end
function done(summary, latency, requests)
  local total, failed = 0, 0
  for _, t in ipairs(threads) do total = total + t:get("logins"); failed = failed + t:get("failures") end
  io.write(string.format("LOGINS %d %d\n", total, failed))
end
LUA
cat >"$work/parameter_login.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) logins = 0; failures = 0 end
function request()
  return wrk.format("POST", "/x.htm?page=usr_index.htm&username=benchadm&user=40",
                    {["Host"] = "pbx.example.test", ["Content-Type"] = "application/x-www-form-urlencoded"},
                    "password=bench-adm-pw")
end
function response(status, headers, body)
  local set = headers["Set-Cookie"]
  if status == 200 and set and string.match(set, "^session=[0-9a-z]+;") then logins = logins + 1
  else failures = failures + 1 end
end
function done(summary, latency, requests)
  local total, failed = 0, 0
  for _, t in ipairs(threads) do total = total + t:get("logins"); failed = failed + t:get("failures") end
  io.write(string.format("LOGINS %d %d\n", total, failed))
end
LUA

# The same page from both, and each kind of login once, before anything is
# timed.
if ! cmp -s <(in_ns curl -sf http://127.0.0.1:8080/welcome.htm) "$work/vantrel/html/welcome.htm" ||
  ! cmp -s <(in_ns curl -sf http://127.0.0.1:8081/welcome.htm) "$work/vantrel/html/welcome.htm"; then
  echo "the servers do not give the same login page" >&2
  tail -20 "$work/vantrel.log" >&2
  exit 1
fi
check=$(in_ns curl -s -H 'Host: pbx.example.test' -o /dev/null -w '%{http_code} %header{location}' \
  -d login_account=40 -d login_password=bench40-pw http://127.0.0.1:8080/login.htm)
[ "$check" = "302 /usr_index.htm" ] || { echo "form login: $check" >&2; exit 1; }
check=$(in_ns curl -s -H 'Host: pbx.example.test' -o /dev/null -w '%{http_code}' -d password=bench-adm-pw \
  'http://127.0.0.1:8080/x.htm?page=usr_index.htm&username=benchadm&user=40')
[ "$check" = 200 ] || { echo "parameter login: $check" >&2; exit 1; }

# One wrk run: "requests_per_s logins_per_s p50_ms p99_ms logins failures".
measure() {
  local url=$1 script=$2
  local args=(-t "$CONNECTIONS" -c "$CONNECTIONS" -d "${DURATION}s" --latency)
  [ -n "$script" ] && args+=(-s "$script")
  in_ns wrk "${args[@]}" "$url" >"$work/wrk.out"
  awk -v seconds="$DURATION" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000;
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0;
      if (v ~ /m$/) return substr(v, 1, length(v) - 1) * 60000;
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000;
      return v + 0;
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /^Requests\/sec:/ { rate = $2 }
    /^LOGINS / { logins = $2; failures = $3 }
    END { printf "%.0f %.1f %.3f %.3f %d %d\n", rate, logins / seconds, p50, p99, logins, failures }' "$work/wrk.out"
}

echo "== logins, $CONNECTIONS connections, ${DURATION}s per run, $REPEATS runs, $(nproc) CPUs (load $(load_average))"
: >"$work/ratios"
measure http://127.0.0.1:8080/ "$work/parameter_login.lua" >/dev/null
measure http://127.0.0.1:8081/welcome.htm "" >/dev/null
for run in $(seq 1 "$REPEATS"); do
  load=$(load_average)
  form=$(measure http://127.0.0.1:8080/ "$work/form_login.lua")
  parameter=$(measure http://127.0.0.1:8080/ "$work/parameter_login.lua")
  static=$(measure http://127.0.0.1:8081/welcome.htm "")
  awk -v run="$run" -v load="$load/$(load_average)" -v f="$form" -v p="$parameter" -v n="$static" 'BEGIN {
      split(f, a, " "); split(p, b, " "); split(n, c, " ")
      printf "run %d (load %s)\n", run, load
      printf "  vantrel form logins:      %8d req/s %9.1f logins/s  p50 %9.3f ms  p99 %9.3f ms  failed %d\n", a[1], a[2], a[3], a[4], a[6]
      printf "  vantrel parameter logins: %8d req/s %9.1f logins/s  p50 %9.3f ms  p99 %9.3f ms  failed %d\n", b[1], b[2], b[3], b[4], b[6]
      printf "  nginx login page:         %8d req/s                     p50 %9.3f ms  p99 %9.3f ms\n", c[1], c[3], c[4]
      printf "  ratio logins/s to nginx pages/s: form %.4f  parameter %.2f\n", a[2] / c[1], b[2] / c[1]
    }'
  awk -v f="$form" -v p="$parameter" -v n="$static" 'BEGIN {
      split(f, a, " "); split(p, b, " "); split(n, c, " "); printf "%f\t%f\n", a[2] / c[1], b[2] / c[1] }' >>"$work/ratios"
done
sort -n -k1 "$work/ratios" | awk -F'\t' '{ f[NR] = $1 } END { m = NR % 2 ? f[(NR + 1) / 2] : (f[NR / 2] + f[NR / 2 + 1]) / 2; printf "== median ratio form logins/nginx: %.4f (goal 1.0: %s)\n", m, (m >= 1.0) ? "met" : "not met" }'
sort -n -k2 "$work/ratios" | awk -F'\t' '{ p[NR] = $2 } END { m = NR % 2 ? p[(NR + 1) / 2] : (p[NR / 2] + p[NR / 2 + 1]) / 2; printf "== median ratio parameter logins/nginx: %.2f (goal 1.0: %s)\n", m, (m >= 1.0) ? "met" : "not met" }'

# Memory per session: the resident size before and after SESSIONS more
# logins whose sessions stay (the timeout above outlives the run).
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$server_pid/status"; }
before=$(rss_kb)
done_logins=0
while [ "$done_logins" -lt "$SESSIONS" ]; do
  DURATION=5 measure http://127.0.0.1:8080/ "$work/parameter_login.lua" >"$work/memory.run"
  done_logins=$((done_logins + $(awk '{ print $5 }' "$work/memory.run")))
done
after=$(rss_kb)
awk -v b="$before" -v a="$after" -v n="$done_logins" 'BEGIN {
    printf "== memory: %d more logins, resident %d kB -> %d kB: %.0f bytes per session\n", n, b, a, (a - b) * 1024 / n }'
