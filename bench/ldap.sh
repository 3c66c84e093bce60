#!/usr/bin/env bash
# LDAP subtree searches against vantrel and against slapd (OpenLDAP, mdb back
# end) holding the same 10,000 entries, in one run inside a network
# namespace with only loopback.
#
# The entries are people "Guest sNNNNN" (sn sNNNNN, 00000 to 09999) with a
# telephone number: in vantrel the shared address book of example.test,
# searched by extension 201 bound with its web password; in slapd
# inetOrgPerson entries below dc=example,dc=test, searched by its root DN,
# with the indexes an administrator gives the searched attribute (sn eq,sub).
# bench/ldap_client.py runs CLIENTS processes, each over one persistent
# connection, doing searches for (sn=sNNNN*) with random prefixes, each
# matching ten entries, asking for cn and telephoneNumber, for SECONDS.
#
# Printed per server: searches, searches per second, median, p99 and largest
# latency, and searches that did not return exactly ten entries (a vantrel
# search that ran out of its 100 ms time budget would show there); then the
# ratio of the two rates.
#
# Run as root from the checkout:
#   bash bench/ldap.sh
# Environment: CLIENTS (4), SECONDS_PER_SERVER (10), VANTREL (the server to
# run; built into build-bench when unset), KEEP (keeps the work folder).
set -euo pipefail
cd "$(dirname "$0")/.."

CLIENTS=${CLIENTS:-4}
SECONDS_PER_SERVER=${SECONDS_PER_SERVER:-10}
ENTRIES=10000
namespace=vantrel_ldap_bench
work=$(mktemp -d /tmp/vantrel-ldap-bench.XXXXXX)
vantrel_port=3389
slapd_port=3890
web_password=bench-201-Pw

command -v slapd >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq slapd ldap-utils; }
source bench/bench_namespace.sh

slapd_pid=
stop_slapd() {
  if [ -n "$slapd_pid" ]; then kill "$slapd_pid" 2>/dev/null || true; wait "$slapd_pid" 2>/dev/null || true; fi
  cleanup
}
trap stop_slapd EXIT

# vantrel's working directory: the domain, extension 201 and the entries.
dir=$work/pbx
mkdir -p "$dir"/{domains,domain_alias,users,user_alias,extensions,adrbook}
printf '<row><name>example.test</name></row>' >"$dir/domains/1.xml"; echo 2 >"$dir/domains/index.txt"
printf '<row><domain>1</domain><name>example.test</name></row>' >"$dir/domain_alias/1.xml"
echo 2 >"$dir/domain_alias/index.txt"
printf '<row><alias>1</alias><domain>1</domain><type>extensions</type><id>1</id></row>' >"$dir/users/1.xml"
printf '<row><user>1</user><domain>1</domain><name>201</name><display>201</display></row>' >"$dir/user_alias/1.xml"
printf '<row><password>bench-sip-Pw</password><web_pass>%s</web_pass><first_name>Front</first_name><display_name>Desk</display_name></row>' \
  "$web_password" >"$dir/extensions/1.xml"
for t in users user_alias extensions; do echo 2 >"$dir/$t/index.txt"; done
awk -v dir="$dir/adrbook" -v n=$ENTRIES 'BEGIN {
  for (i = 0; i < n; i++) {
    file = sprintf("%s/%d.xml", dir, i + 1)
    printf "<row><domain>1</domain><first>Guest</first><name>s%05d</name><number>555%05d</number></row>", i, i > file
    close(file)
  }
  print n + 1 > (dir "/index.txt")
}'
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config><ip_ldap_port>%d</ip_ldap_port><ip_ldaps_port></ip_ldaps_port><ip_http_port>8080</ip_http_port><ip_https_port></ip_https_port></pbx-config>' \
  $vantrel_port >"$dir/pbx.xml"

# slapd's configuration and the same entries.
mkdir -p "$work/slapd-db"
cat >"$work/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $work/slapd.pid
argsfile $work/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
loglevel 0
sizelimit 1000
database mdb
maxsize 1073741824
suffix "dc=example,dc=test"
rootdn "cn=admin,dc=example,dc=test"
rootpw secret
directory $work/slapd-db
index objectClass eq
index sn eq,sub
CONF
awk -v n=$ENTRIES 'BEGIN {
  print "dn: dc=example,dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: example\n"
  for (i = 0; i < n; i++)
    printf "dn: cn=Guest s%05d,dc=example,dc=test\nobjectClass: inetOrgPerson\ncn: Guest s%05d\nsn: s%05d\ngivenName: Guest\ntelephoneNumber: 555%05d\n\n", i, i, i, i
}' >"$work/entries.ldif"
slapadd -q -f "$work/slapd.conf" -l "$work/entries.ldif"

ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel.out" 2>&1 &
server_pid=$!
ip netns exec "$namespace" slapd -f "$work/slapd.conf" -h "ldap://127.0.0.1:$slapd_port/" -d 0 >"$work/slapd.out" 2>&1 &
slapd_pid=$!

# Both answer a search for a whole result (vantrel reads the address book
# in the background after its start).
ready() {
  in_ns ldapsearch -x -LLL -H "ldap://127.0.0.1:$1" -D "$2" -w "$3" -b dc=example,dc=test '(sn=s0999*)' cn 2>/dev/null |
    grep -c '^dn:' || true
}
for i in $(seq 300); do
  v=$(ready $vantrel_port 'cn=201,dc=example.test' "$web_password")
  s=$(ready $slapd_port 'cn=admin,dc=example,dc=test' secret)
  [ "$v" = 10 ] && [ "$s" = 10 ] && break
  sleep 0.2
done
[ "$v" = 10 ] && [ "$s" = 10 ] || { echo "servers not ready (vantrel $v, slapd $s entries)" >&2; exit 1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg), $CLIENTS clients, ${SECONDS_PER_SERVER}s each, $ENTRIES entries"
v_line=$(in_ns python3 bench/ldap_client.py 127.0.0.1 $vantrel_port 'cn=201,dc=example.test' "$web_password" \
  dc=example,dc=test "$CLIENTS" "$SECONDS_PER_SERVER")
s_line=$(in_ns python3 bench/ldap_client.py 127.0.0.1 $slapd_port 'cn=admin,dc=example,dc=test' secret \
  dc=example,dc=test "$CLIENTS" "$SECONDS_PER_SERVER")
echo "vantrel: $v_line"
echo "slapd:   $s_line"
v_rate=$(sed 's/.*per_second=\([0-9]*\).*/\1/' <<<"$v_line")
s_rate=$(sed 's/.*per_second=\([0-9]*\).*/\1/' <<<"$s_line")
awk -v v="$v_rate" -v s="$s_rate" 'BEGIN { printf "vantrel / slapd searches per second: %.2f\n", v / s }'
