#!/usr/bin/env bash
# What an idle session host's control server costs: resident memory,
# threads and wake-ups per second (voluntary context switches of all its
# threads over an interval) of
#   - gRPC 1.51's callback server (static, as the programs link it),
#   - the h2rpc server on the event loop,
# each alone and with a client holding a Watch stream open as the daemon
# does, next to a tmux server holding one window and a dtach master. Run
# by hand, not by CI:
#
#   cmake --preset bench && ninja -C build/bench ctl_idle_grpc ctl_idle_h2rpc ctl_idle_client
#   bench/ctl_idle_bench.sh [seconds per case, default 10]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/build/bench/bench
seconds=${1:-10}
for b in ctl_idle_grpc ctl_idle_h2rpc ctl_idle_client; do
  [ -x "$bin/$b" ] || { echo "no $b in $bin: build the bench preset first" >&2; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }
command -v dtach >/dev/null || { echo "dtach is not installed (scripts/install-deps)" >&2; exit 1; }

dir=$(mktemp -d /tmp/ctlbench.XXXXXX)
tmux_socket=ctlbench-$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  tmux -L "$tmux_socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

switches() {  # pid: voluntary context switches of all its threads
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

measure() {  # name pid
  local name=$1 pid=$2
  sleep 2  # past start-up
  local a b rss threads
  a=$(switches "$pid")
  sleep "$seconds"
  b=$(switches "$pid")
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
  threads=$(awk '/^Threads/ { print $2 }' /proc/"$pid"/status)
  awk -v n="$name" -v r="$rss" -v t="$threads" -v w="$((b - a))" -v s="$seconds" \
    'BEGIN { printf "%-42s %6.1f MB RSS %4d threads %7.2f wake-ups/s  (200: %5.2f GB)\n", n, r / 1024, t, w / s, r * 200 / 1024 / 1024 }'
}

start_server() {  # binary socket [env...]: prints the pid once the server is ready
  local bin=$1 sock=$2
  shift 2
  env "$@" "$bin" "$sock" >"$dir/out.$$" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -q ready "$dir/out.$$" 2>/dev/null && break
    sleep 0.05
  done
  echo "$pid"
}

watch_client() {  # socket: a client holding Watch open
  "$bin/ctl_idle_client" "$1" >"$dir/client.$$" 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    grep -q watching "$dir/client.$$" 2>/dev/null && break
    sleep 0.05
  done
  echo "$pid"
}

case_server() {  # name binary [env...]
  local name=$1 b=$2
  shift 2
  local sock="$dir/$b.ctl"
  rm -f "$sock"
  local pid
  pid=$(start_server "$bin/$b" "$sock" "$@")
  pids+=("$pid")
  measure "$name, idle" "$pid"
  local client
  client=$(watch_client "$sock")
  pids+=("$client")
  measure "$name, one watcher" "$pid"
  kill "$client" "$pid" 2>/dev/null || true
  wait "$client" "$pid" 2>/dev/null || true
}

case_server "gRPC callback server" ctl_idle_grpc
case_server "gRPC, GRPC_POLL_STRATEGY=poll" ctl_idle_grpc GRPC_POLL_STRATEGY=poll
case_server "h2rpc server" ctl_idle_h2rpc

tmux -L "$tmux_socket" -f /dev/null new-session -d -s bench sh
tmux_pid=$(tmux -L "$tmux_socket" display-message -p '#{pid}')
measure "tmux server, one window (sh)" "$tmux_pid"
tmux -L "$tmux_socket" kill-server

dtach -n "$dir/dtach.sock" -E sh
# The master is the process that holds the socket it made.
dtach_pid=""
for p in /proc/[0-9]*; do
  if [ "$(tr '\0' ' ' 2>/dev/null <"$p/cmdline")" = "dtach -n $dir/dtach.sock -E sh " ]; then
    dtach_pid=${p#/proc/}
    break
  fi
done
[ -n "$dtach_pid" ] || { echo "dtach master not found" >&2; exit 1; }
pids+=("$dtach_pid")
measure "dtach master (sh)" "$dtach_pid"
