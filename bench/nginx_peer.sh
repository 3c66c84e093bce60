# Sourced after bench_namespace.sh by the benches that run nginx beside
# vantrel in the same namespace: stops nginx ($nginx_pid, once started) and
# then the rest on exit; wait_listening PORT waits for a listener in the
# namespace; load_average gives the one-minute load.
nginx_pid=
stop_nginx() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
}
trap 'stop_nginx; cleanup' EXIT

wait_listening() {
  local port=$1
  for _ in $(seq 200); do
    in_ns ss -Hltn "sport = :$port" | grep -q LISTEN && return 0
    sleep 0.1
  done
  echo "nothing listens on port $port" >&2
  return 1
}
load_average() { cut -d' ' -f1 /proc/loadavg; }
