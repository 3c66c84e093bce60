#!/usr/bin/env bash
# Provisioning files for 1,000 phones from vantrel beside nginx serving the
# same 1,000 rendered files from disk, both in a network namespace with only
# loopback, fetched by curl --parallel --parallel-max 100 in the same run.
#
# Each phone has a MAC of its own; 1,000 extensions wait for a phone ("*"),
# so every first request binds its MAC to the next extension, renders the
# two-line template with 30 keys (a button list of 30 busy-lamp keys) and
# writes the private copy and its history line. A run therefore starts the
# server on fresh tables; nginx then serves the 1,000 files vantrel wrote.
# Every run prints both rates (files per second) with the load average at
# its start and the ratio vantrel/nginx, and the rate of a second fetch by
# the same phones, bound by then; the summary gives the median ratio
# against the goal: at least half nginx's rate.
#
# Usage: bash bench/provisioning.sh (as root, from the checkout).
# Environment: REPEATS (default 3), VANTREL (a built executable; default:
# built here), KEEP (keep the working folder).
set -euo pipefail
cd "$(dirname "$0")/.."
REPEATS=${REPEATS:-3}
PHONES=${PHONES:-1000}
namespace=vantrel-provbench
work=$(mktemp -d /tmp/vantrel-provbench-XXXXXX)

need=()
command -v nginx >/dev/null || need+=(nginx)
command -v curl >/dev/null || need+=(curl)
if [ "${#need[@]}" -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

source bench/bench_namespace.sh
source bench/nginx_peer.sh

# The phones' MACs and the URL lists curl reads.
for i in $(seq "$PHONES"); do printf '0011%08x\n' "$i"; done >"$work/macs"
awk '{ printf "url = \"http://127.0.0.1:8080/%s.cfg\"\noutput = \"/dev/null\"\n", $1 }' "$work/macs" >"$work/vantrel.curl"
awk '{ printf "url = \"http://127.0.0.1:8081/%s.cfg\"\noutput = \"/dev/null\"\n", $1 }' "$work/macs" >"$work/nginx.curl"

# Fresh tables for one run: the extensions waiting for a phone, a button
# list of 30 busy-lamp keys every extension uses, the description and
# template.
prepare_vantrel() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"/{domains,domain_alias,users,user_alias,extensions,button_lists,buttons,html}
  printf '<row><name>pbx.example.test</name></row>' >"$dir/domains/1.xml"
  echo 2 >"$dir/domains/index.txt"
  printf '<row><domain>1</domain><name>pbx.example.test</name></row>' >"$dir/domain_alias/1.xml"
  # Phones ask by address: the Host they send names the domain of "localhost".
  printf '<row><domain>1</domain><name>localhost</name></row>' >"$dir/domain_alias/2.xml"
  echo 3 >"$dir/domain_alias/index.txt"
  awk -v dir="$dir" -v n="$PHONES" 'BEGIN {
    for (i = 1; i <= n; i++) {
      user = 1000 + i
      printf "<row><alias>%d</alias><domain>1</domain><type>extensions</type><id>%d</id></row>", i, i > (dir "/users/" i ".xml")
      printf "<row><user>%d</user><domain>1</domain><name>%d</name><display>%d</display></row>", i, user, user > (dir "/user_alias/" i ".xml")
      printf "<row><password>pw%d-secret</password><mac>*</mac><profile>1</profile><display_name>Phone %d</display_name></row>", user, user > (dir "/extensions/" i ".xml")
      close(dir "/users/" i ".xml"); close(dir "/user_alias/" i ".xml"); close(dir "/extensions/" i ".xml")
    }
    for (t = 1; t <= 3; t++) print n + 1 > (dir "/" (t == 1 ? "users" : t == 2 ? "user_alias" : "extensions") "/index.txt")
    printf "<row><domain>1</domain><name>T46S</name></row>" > (dir "/button_lists/1.xml")
    print 2 > (dir "/button_lists/index.txt")
    for (k = 1; k <= 30; k++) {
      printf "<row><profile>1</profile><number>%d</number><type>blf</type><parameter>%d</parameter><user>%d</user></row>", k, 1000 + k, k > (dir "/buttons/" k ".xml")
      close(dir "/buttons/" k ".xml")
    }
    print 31 > (dir "/buttons/index.txt")
  }'
  cat >"$dir/html/pnp.xml" <<'XML'
<plug-and-play><file name="phone.cfg"><pattern mac="0">############.cfg</pattern><prefix>true</prefix><anonymous>true</anonymous></file></plug-and-play>
XML
  {
    printf '#!version:1.0.0.1\n'
    printf '{loop-start 1 3}account.{lc}.enable = 1\naccount.{lc}.user_name = {account}\naccount.{lc}.password = {password}\naccount.{lc}.display_name = {display-name}\naccount.{lc}.sip_server.1.address = {ip-adr}\n{loop-end}'
    for k in $(seq 30); do
      printf 'linekey.%d.type = {yealink-button-type %d}\nlinekey.%d.value = {blf %d}\nlinekey.%d.label = {button-label %d}\n' "$k" "$k" "$k" "$k" "$k" "$k"
    done
  } >"$dir/html/phone.cfg"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port><http_threads>1000</http_threads><blacklist_attempts>1000000000</blacklist_attempts><pw_pass>bench-only</pw_pass></pbx-config>\n' \
    >"$dir/pbx.xml"
}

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
  default_type text/plain;
  server {
    listen 127.0.0.1:8081;
    root $work/files;
  }
}
CONF

# Seconds for curl to fetch every URL of the list; the count of 200s.
fetch_all() {
  local list=$1 start end ok
  start=$(date +%s.%N)
  ok=$(in_ns curl -s --no-progress-meter --parallel --parallel-max 100 -K "$list" -w '%{http_code}\n' | grep -c '^200$' || true)
  end=$(date +%s.%N)
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') $ok"
}

ratios=()
again_ratios=()
for run in $(seq "$REPEATS"); do
  load=$(load_average)
  prepare_vantrel "$work/vantrel"
  ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
  server_pid=$!
  wait_listening 8080
  read -r v_seconds v_ok < <(fetch_all "$work/vantrel.curl")
  # The same phones fetch again, bound now: the file is rendered anew but
  # nothing new is bound.
  read -r a_seconds a_ok < <(fetch_all "$work/vantrel.curl")
  copies=$(find "$work/vantrel/generated" -name '0011*.cfg' | wc -l)
  # nginx serves the files vantrel rendered and saved, from disk.
  rm -rf "$work/files"
  mkdir -p "$work/files"
  find "$work/vantrel/generated" -name '0011*.cfg' -exec cp {} "$work/files/" \;
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  ip netns exec "$namespace" nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  wait_listening 8081
  read -r n_seconds n_ok < <(fetch_all "$work/nginx.curl")
  stop_nginx
  nginx_pid=
  if [ "$v_ok" -ne "$PHONES" ] || [ "$a_ok" -ne "$PHONES" ] || [ "$copies" -ne "$PHONES" ] || [ "$n_ok" -ne "$PHONES" ]; then
    echo "run $run: vantrel answered $v_ok (then $a_ok) and saved $copies copies, nginx answered $n_ok of $PHONES" >&2
    tail -20 "$work/vantrel.log" >&2
    exit 1
  fi
  v_rate=$(awk -v s="$v_seconds" -v n="$PHONES" 'BEGIN { printf "%.0f", n / s }')
  n_rate=$(awk -v s="$n_seconds" -v n="$PHONES" 'BEGIN { printf "%.0f", n / s }')
  a_rate=$(awk -v s="$a_seconds" -v n="$PHONES" 'BEGIN { printf "%.0f", n / s }')
  ratio=$(awk -v v="$v_rate" -v n="$n_rate" 'BEGIN { printf "%.2f", v / n }')
  ratios+=("$ratio")
  again_ratios+=("$(awk -v v="$a_rate" -v n="$n_rate" 'BEGIN { printf "%.2f", v / n }')")
  echo "run $run (load $load): vantrel $v_rate files/s (rendered, bound, copied), nginx $n_rate files/s, ratio $ratio;" \
    "bound phones fetching again $a_rate files/s, ratio ${again_ratios[-1]}"
done
median_of() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
median=$(median_of "${ratios[@]}")
again=$(median_of "${again_ratios[@]}")
echo "median ratio vantrel/nginx: $median (goal: at least 0.50) $(awk -v m="$median" 'BEGIN { print (m >= 0.5 ? "met" : "not met") }');" \
  "fetching again: $again"
