# The call benches' peers, sourced after sip_load.sh by the scripts that
# call through the server: the accounts (callers 10001 on, callees 20001 on,
# the probe 30000), the callers' sipp arguments, and the one sipp that
# registers every callee's contact and answers their calls. The sourcing
# script sets ACCOUNTS, CLIENTS and CALL_MS and puts the scenarios in $work.
callee_port=5090
callee_media_port=7000
probe_port=25060

# Client N's media ports lie in a range of their own: sipp gives each call
# of its audio stream the next pair. Every call of client N dials callee
# 20000 + N (all callees answer from the one sipp): the server checks that a
# Digest answer names the Request-URI, and sipp takes one -auth_uri a run.
# sipp answers the in-dialog INFO or UPDATE of a caller-ID update itself (-aa).
client_args() {
  echo "-aa -sf $work/uac.xml -inf $work/calls$1.csv -auth_uri $((20000 + $1))@pbx.example.test" \
    "-d $CALL_MS -mi 127.0.0.1 -mp $((30000 + $1 * 8000))" \
    "-trace_err -error_file $work/errors$1-$(date +%s%N).log"
}
# The probe account 30000 registers a contact nobody calls.
probe() {
  in_ns sipp -sf "$work/register.xml" -inf "$work/probe.csv" -auth_uri pbx.example.test -m 1 -r 1 -nr \
    -recv_timeout 500 -timeout 3 \
    -i 127.0.0.1 -p "$probe_port" 127.0.0.1:"$1" >/dev/null 2>&1
}
callee_pid=
stop_callees() {
  [ -n "$callee_pid" ] || return 0
  kill $(family "$callee_pid") 2>/dev/null || true
  wait "$callee_pid" 2>/dev/null || true
  callee_pid=
}
# The accounts: callers 10001 on, callees 20001 on and the probe 30000, each
# with its own password, and the sipp injection files: the callers' calls
# (one file per client, every CLIENTS-th caller), the callees'
# registrations, and the probe.
make_accounts() {
  awk -v n="$ACCOUNTS" 'BEGIN {
    for (i = 1; i <= n; i++) print 10000 + i, "pw" 10000 + i "-Lq"
    for (i = 1; i <= n; i++) print 20000 + i, "pw" 20000 + i "-Lq"
    print 30000, "pw30000-Lq"
  }' | write_accounts "$1" "$2"
  awk -v n="$ACCOUNTS" -v clients="$CLIENTS" -v work="$work" '
    function credentials(user) { return sprintf("[authentication username=%d password=pw%d-Lq]", user, user) }
    BEGIN {
      for (c = 1; c <= clients; c++) print "SEQUENTIAL" > (work "/calls" c ".csv")
      print "SEQUENTIAL" > (work "/callees.csv")
      print "SEQUENTIAL" > (work "/probe.csv")
      for (i = 1; i <= n; i++) {
        c = (i - 1) % clients + 1
        printf "%d;%s;%d;\n", 10000 + i, credentials(10000 + i), 20000 + c > (work "/calls" c ".csv")
        printf "%d;%s;\n", 20000 + i, credentials(20000 + i) > (work "/callees.csv")
      }
      printf "30000;%s;\n", credentials(30000) > (work "/probe.csv")
    }'
}

# The callees' contacts, registered from the port the answering sipp then
# takes, and that sipp started.
start_callees() {
  local port=$1
  in_ns sipp -sf "$work/register.xml" -inf "$work/callees.csv" -auth_uri pbx.example.test -m "$ACCOUNTS" -r 500 \
    -l 200 -recv_timeout 2000 \
    -timeout $((ACCOUNTS / 100 + 30)) -i 127.0.0.1 -p "$callee_port" 127.0.0.1:"$port" >"$work/callee_register.out" 2>&1 ||
    { echo "  the callees' registrations failed" >&2; return 1; }
  in_ns sipp -aa -sf "$work/uas.xml" -i 127.0.0.1 -p "$callee_port" -mi 127.0.0.1 -mp "$callee_media_port" -rtp_echo \
    -nostdin 127.0.0.1:"$port" >"$work/callees.out" 2>&1 &
  callee_pid=$!
  sleep 1
}

# The field of the last line of a sipp statistics file by its column name.
stat_field() {
  awk -F';' -v name="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) column = i } END { print $column + 0 }' "$1"
}
