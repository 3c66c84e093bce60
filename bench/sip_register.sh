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
# Environment: ACCOUNTS, RATES (registrations per second, rising),
# SECONDS_PER_RATE, ATTEMPTS, CLIENTS, CPU_RATE, CPU_SECONDS, MEMORY_BINDINGS,
# KAMAILIO_CHILDREN (Kamailio's UDP workers), VANTREL (a built executable;
# default: built here).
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
namespace=vantrel_register_bench

client_args() { echo "-sf $work/register.xml -inf $work/accounts$1.csv"; }
probe() {
  in_ns sipp -sf "$work/register.xml" -inf "$work/accounts1.csv" -m 1 -r 1 -nr -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p 25060 127.0.0.1:"$1" >/dev/null 2>&1
}
source bench/sip_load.sh

# The accounts: extensions 10001 on of the domain pbx.example.test, each with
# its own password, as vantrel's table folders, as Kamailio's subscriber
# table, and as one sipp injection file per client (every CLIENTS-th account).
# The domain allows 100 bindings per extension, as an administrator sets up a
# load test whose phones register again and again.
make_accounts() {
  local dir=$1 kdir=$2
  mkdir -p "$dir"/{domains,domain_alias,users,user_alias,extensions} "$kdir"
  printf '<row><name>pbx.example.test</name><max_regs>100</max_regs></row>' >"$dir/domains/1.xml"
  echo 2 >"$dir/domains/index.txt"
  printf '<row><domain>1</domain><name>pbx.example.test</name></row>' >"$dir/domain_alias/1.xml"
  echo 2 >"$dir/domain_alias/index.txt"
  awk -v dir="$dir" -v kdir="$kdir" -v n="$ACCOUNTS" -v clients="$CLIENTS" -v work="$work" 'BEGIN {
    subscriber = kdir "/subscriber"
    print "id(int,auto) username(string) domain(string) password(string) ha1(string,null) ha1b(string,null)" > subscriber
    for (c = 1; c <= clients; c++) print "SEQUENTIAL" > (work "/accounts" c ".csv")
    for (i = 1; i <= n; i++) {
      user = 10000 + i
      password = "pw" user "-Lq"
      file = dir "/users/" i ".xml"
      printf "<row><alias>%d</alias><domain>1</domain><type>extensions</type><id>%d</id></row>", i, i > file
      close(file)
      file = dir "/user_alias/" i ".xml"
      printf "<row><user>%d</user><domain>1</domain><name>%d</name><display>%d</display></row>", i, user, user > file
      close(file)
      file = dir "/extensions/" i ".xml"
      printf "<row><password>%s</password><first_name>Load</first_name><display_name>%d</display_name></row>", password, user > file
      close(file)
      printf "%d:%d:pbx.example.test:%s::\n", i, user, password > subscriber
      printf "%d;[authentication username=%d password=%s];\n", user, user, password > (work "/accounts" ((i - 1) % clients + 1) ".csv")
    }
  }'
  for table in users user_alias extensions; do echo $((ACCOUNTS + 1)) >"$dir/$table/index.txt"; done
  printf 'table_name(string) table_version(int)\nsubscriber:7\nlocation:9\n' >"$kdir/version"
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
# memory per binding. Prints "cpu rate peak per_binding".
measure() {
  local port=$1 cpu rate peak per_binding
  wait_for_answer "$port"
  clean_step "$port" 1000 || true  # warm-up, not counted
  cpu=$(cpu_per_call "$port" "$CPU_RATE" "$CPU_SECONDS")
  per_binding=$(memory_per_binding "$port")
  read -r rate peak < <(highest_clean_rate "$port")
  echo "$cpu $rate $peak $per_binding"
}

cp bench/sipp-register.xml "$work/register.xml"
make_accounts "$work/vantrel" "$work/kamailio_db"

# vantrel does not black-list the load source, as an administrator sets up a
# load test. The tables are written in the current form, so the settings say
# so: the start-up then skips the upgrade of every account row.
cat >"$work/vantrel/pbx.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<pbx-config><blacklist_attempts>1000000000</blacklist_attempts><version>5.1.0</version></pbx-config>
XML
in_ns "$VANTREL" --no-daemon --dir "$work/vantrel" >"$work/vantrel.log" 2>&1 &
server_pid=$!
echo "vantrel:" >&2
read -r vantrel_cpu vantrel_rate vantrel_peak vantrel_binding < <(measure 5060)
stop_server

sed -e "s|^children=.*|children=$KAMAILIO_CHILDREN|" -e "s|text://DBDIR|text://$work/kamailio_db|" \
  bench/kamailio-register.cfg >"$work/kamailio.cfg"
in_ns kamailio -DD -E -f "$work/kamailio.cfg" -P "$work/kamailio.pid" >"$work/kamailio.log" 2>&1 &
server_pid=$!
echo "kamailio ($KAMAILIO_CHILDREN UDP workers):" >&2
read -r kamailio_cpu kamailio_rate kamailio_peak kamailio_binding < <(measure 15060)

echo "vantrel   highest REGISTER rate without a failure: $vantrel_rate/s, peak resident memory $((vantrel_peak / 1024)) MB"
echo "kamailio  highest REGISTER rate without a failure: $kamailio_rate/s, peak resident memory $((kamailio_peak / 1024)) MB"
echo "CPU per registration at $CPU_RATE/s: vantrel $vantrel_cpu us, kamailio $kamailio_cpu us (all its processes)"
echo "resident memory per binding: vantrel $vantrel_binding B, kamailio $kamailio_binding B"
if [ "$kamailio_rate" -gt 0 ]; then
  awk -v a="$vantrel_rate" -v b="$kamailio_rate" 'BEGIN { printf "ratio vantrel/kamailio: %.2f\n", a / b }'
fi
