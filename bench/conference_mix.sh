#!/usr/bin/env bash
# Conference mixing: rooms of SIZES members each sending G.711 A-law RTP,
# mixed by vantrel (room 900, no PIN, no intro: members go in at once) and
# then by Janus's AudioBridge (an 8 kHz room with plain-RTP participants
# joined over its HTTP API), the same members driven by the same script,
# bench/conference_mix.py, in a network namespace with only loopback. Read
# that script for what each member sends and what is measured: CPU per mixed
# member (one core = 100%), resident memory per member, late and missing
# frames, and whether members hear the others' tones and not their own.
#
# Run as root from the checkout:
#   bash bench/conference_mix.sh
# A short run that only shows the script works:
#   SIZES=3,10 MEASURE=3 bash bench/conference_mix.sh
#
# Environment: SIZES (10,50,200,511: the engine holds 512 call legs), MEASURE
# (10 s), WARM (3 s), SETUP_RATE (100 a second), LATE_MS (40), VANTREL,
# WORK_DIR_PARENT, KEEP (see bench_namespace.sh), EXTRA_SETTINGS (elements of
# vantrel's pbx.xml, such as log levels). Janus comes from the
# Debian package janus (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES=${SIZES:-10,50,200,511}
export MEASURE=${MEASURE:-10} WARM=${WARM:-3} SETUP_RATE=${SETUP_RATE:-100} LATE_MS=${LATE_MS:-40}
namespace=vantrel_conference_bench
work=$(mktemp -d "${WORK_DIR_PARENT:-/tmp}/conference_bench.XXXXXX")
largest=$(tr ',' '\n' <<<"$SIZES" | sort -n | tail -1)

command -v janus >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq janus; }
source bench/bench_namespace.sh
source bench/accounts.sh

# The members' extensions 10001 on, room 900 and the server.
dir=$work/vantrel
for i in $(seq 1 "$largest"); do echo "$((10000 + i)) pw$((10000 + i))-Cf"; done >"$work/accounts.txt"
write_accounts "$dir" "$work/kamailio_db" <"$work/accounts.txt"
room=$((largest + 1))
printf '<row><alias>%d</alias><domain>1</domain><type>conferences</type><id>1</id></row>' "$room" >"$dir/users/$room.xml"
printf '<row><user>%d</user><domain>1</domain><name>900</name><display>900</display></row>' "$room" \
  >"$dir/user_alias/$room.xml"
echo $((room + 1)) >"$dir/users/index.txt"
echo $((room + 1)) >"$dir/user_alias/index.txt"
mkdir -p "$dir/conferences"
printf '<row><name>900</name><intro>none</intro></row>' >"$dir/conferences/1.xml"
echo 2 >"$dir/conferences/index.txt"
printf '<?xml version="1.0" encoding="utf-8"?>\n<pbx-config><blacklist_attempts>1000000000</blacklist_attempts><version>5.1.0</version>%s</pbx-config>\n' \
  "<max_udp_invite>0</max_udp_invite><performance_limit>0</performance_limit>${EXTRA_SETTINGS:-}" >"$dir/pbx.xml"
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$dir" >"$work/vantrel.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  in_ns ss -lun | grep -q ':5060 ' && break
  sleep 0.1
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
in_ns python3 bench/conference_mix.py vantrel "$server_pid" "$SIZES" 10001 | tee "$work/vantrel.txt"
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=

# Janus with the AudioBridge and the HTTP transport alone.
mkdir -p "$work/janus/plugins" "$work/janus/transports" "$work/janus/events" "$work/janus/loggers"
cp /etc/janus/janus.jcfg /etc/janus/janus.transport.http.jcfg "$work/janus/"
printf 'general: {\n}\n' >"$work/janus/janus.plugin.audiobridge.jcfg"
ln -s /usr/lib/x86_64-linux-gnu/janus/plugins/libjanus_audiobridge.so "$work/janus/plugins/"
ln -s /usr/lib/x86_64-linux-gnu/janus/transports/libjanus_http.so "$work/janus/transports/"
sed -i -e "s|transports_folder = .*|transports_folder = \"$work/janus/transports\"|" \
  -e "s|events_folder = .*|events_folder = \"$work/janus/events\"|" \
  -e "s|loggers_folder = .*|loggers_folder = \"$work/janus/loggers\"|" "$work/janus/janus.jcfg"
ip netns exec "$namespace" janus -F "$work/janus" -C "$work/janus/janus.jcfg" -P "$work/janus/plugins" -o -d 3 \
  -r 40000-60000 >"$work/janus.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  in_ns ss -ltn | grep -q ':8088 ' && break
  sleep 0.1
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
in_ns python3 bench/conference_mix.py janus "$server_pid" "$SIZES" | tee "$work/janus.txt"

# The ratios, size by size: vantrel's CPU per member over AudioBridge's.
python3 - "$work/vantrel.txt" "$work/janus.txt" <<'EOF'
import sys
def read(path):
    rows = {}
    for line in open(path):
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "members" in fields:
            rows[int(fields["members"])] = fields
    return rows
ours, theirs = read(sys.argv[1]), read(sys.argv[2])
for size in sorted(ours):
    if size in theirs:
        a, b = float(ours[size]["cpu_per_member_pct"]), float(theirs[size]["cpu_per_member_pct"])
        print(f"members={size} vantrel_cpu_per_member_pct={a:.4f} janus_cpu_per_member_pct={b:.4f} "
              f"ratio={a / b if b else float('nan'):.2f}")
EOF
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
