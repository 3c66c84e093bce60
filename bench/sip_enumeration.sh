#!/usr/bin/env bash
# Whether an outsider can tell existing accounts from missing ones by the
# answers or their time. vantrel runs on the two-extension test data inside a
# network namespace with only loopback; a caller with a wrong password sends
# REGISTER, INVITE (to 41) and SUBSCRIBE, ROUNDS times each, for extension 40
# (which exists) and for 49 (which does not), the rounds of all six cases
# interleaved. Each round is the request without credentials (answered with a
# challenge) and the request again with a Digest answer (refused). Prints the
# answers seen per case, the median time to the challenge and to the refusal,
# and the ratio of the medians existing/missing for each method and step.
# Run as root from the checkout:
#   bash bench/sip_enumeration.sh
#
# Environment: ROUNDS (default 200), VANTREL (a built executable; default:
# built here as a release build in build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-200}
namespace=vantrel_enumeration_bench
work=$(mktemp -d "${WORK_DIR_PARENT:-/tmp}/sip_enumeration_bench.XXXXXX")

command -v ip >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq iproute2; }
command -v python3 >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3; }

source bench/bench_namespace.sh

# The test data's domain with extensions 40 and 41. Failed passwords do not
# black-list the caller here, since every round fails on purpose, and the
# INVITE rate guard is off: the bench sends more than its default ten new
# calls a second.
mkdir -p "$work/pbx"
cp -r tests/data/two_extensions/. "$work/pbx/"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config><blacklist_attempts>1000000</blacklist_attempts>%s</pbx-config>' \
  '<max_udp_invite>0</max_udp_invite>' >"$work/pbx/pbx.xml"
ip netns exec "$namespace" "$VANTREL" --no-daemon --dir "$work/pbx" >"$work/stdout.txt" 2>"$work/log.txt" &
server_pid=$!
for _ in $(seq 1 200); do
  grep -q "The server is running" "$work/log.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "The server is running" "$work/log.txt" || { echo "the server did not start" >&2; exit 1; }

cases=(--case register-40:REGISTER:40:wrong --case register-49:REGISTER:49:wrong
       --case invite-40:INVITE:40:wrong:41 --case invite-49:INVITE:49:wrong:41
       --case subscribe-40:SUBSCRIBE:40:wrong --case subscribe-49:SUBSCRIBE:49:wrong)
# A few rounds first, not counted: the server's first answers pay for its
# caches and the probe's for Python's.
in_ns python3 tests/support/sip_digest_probe.py --bind 127.0.0.1:25070 --rounds 5 "${cases[@]}" >/dev/null
echo "$ROUNDS rounds per case, wrong password, 40 exists, 49 does not:"
in_ns python3 tests/support/sip_digest_probe.py --bind 127.0.0.1:25070 --rounds "$ROUNDS" --summary "${cases[@]}"
