# Sourced by the benches that start one vantrel in a network namespace of
# their own: builds the server unless VANTREL names one, makes the namespace
# with only loopback up, and removes it, the server and the working folder
# $work on exit (the folder is kept when KEEP is set). Needs $namespace and
# $work set before; gives in_ns and server_pid.
if [ -z "${VANTREL:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF >/dev/null
  ninja -C build-bench vantrel >/dev/null
  VANTREL=$PWD/build-bench/vantrel
fi

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  ip netns delete "$namespace" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

ip netns delete "$namespace" 2>/dev/null || true
ip netns add "$namespace"
ip netns exec "$namespace" ip link set lo up
in_ns() { ip netns exec "$namespace" "$@"; }
