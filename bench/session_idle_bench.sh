#!/usr/bin/env bash
# What an idle session costs: one orvik-session host (a shell waiting on its
# terminal, nobody attached) beside a tmux server holding one window and a
# dtach master, each running the same shell. Reports resident memory, the
# proportional share of it (PSS, what 200 hosts add up to), threads, and
# wake-ups per second (context switches of all threads over a quiet
# interval), plus how long the launcher takes to return. The host is
# measured again while a client holds a Watch stream open on its control
# socket, as the daemon does (skipped when the client is not built). Run by
# hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik-session
#   cmake --preset bench && ninja -C build/bench ctl_idle_client
#   bench/session_idle_bench.sh [path/to/orvik-session] [seconds] [hosts]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/release/bin/orvik-session}
seconds=${2:-10}
many=${3:-200}
client=${CTL_CLIENT:-$here/build/bench/bench/ctl_idle_client}
[ -x "$bin" ] || { echo "no orvik-session at $bin: build the release preset first" >&2; exit 1; }
for tool in tmux dtach; do
  command -v "$tool" >/dev/null || { echo "no $tool installed" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home TMUX_TMPDIR=$work ORVIK_CHANNEL=stable
mkdir -p "$HOME"
run=$HOME/.orvik/run
cleanup() {
  for lock in "$run"/*.lock; do
    [ -e "$lock" ] || continue
    pid=$(holder "$lock") && [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  tmux -L idle kill-server >/dev/null 2>&1 || true
  [ -n "${dtach_pid:-}" ] && kill "$dtach_pid" 2>/dev/null || true
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null || true
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

# The pid holding the flock on a file, from /proc/locks.
holder() {
  local ino
  ino=$(stat -c %i "$1")
  awk -v ino=":$ino" '$0 ~ ino" " || $0 ~ ino"$" { for (i = 1; i <= NF; i++) if ($i == "WRITE") { print $(i + 1); exit } }' /proc/locks
}

# Context switches of every thread of a process.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}

report() {  # name pid
  local pid=$2 rss pss threads a b
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$pid"/status)
  pss=$(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup)
  threads=$(awk '/^Threads/ { print $2 }' /proc/"$pid"/status)
  a=$(switches "$pid"); sleep "$seconds"; b=$(switches "$pid")
  printf '%-28s RSS %6d kB  PSS %6d kB  threads %2d  wake-ups/s %.2f\n' "$1" "$rss" "$pss" "$threads" \
    "$(awk -v d=$((b - a)) -v s="$seconds" 'BEGIN { print d / s }')"
}

id() { printf 'bench%07d' "$1" | tr '0189' 'abcd'; }

start=$(date +%s%N)
"$bin" -id "$(id 0)" -cols 80 -rows 24 -- /bin/sh
end=$(date +%s%N)
printf 'launcher returned after %d ms\n' $(( (end - start) / 1000000 ))
host=$(holder "$run/$(id 0).lock")

tmux -L idle new-session -d -x 80 -y 24 /bin/sh
tmux_pid=$(tmux -L idle display -p '#{pid}')
dtach -n "$work/dtach.sock" /bin/sh
dtach_pid=$(pgrep -n -f "dtach -n $work/dtach.sock")

sleep 1
report "orvik-session (idle)" "$host"
if [ -x "$client" ]; then
  "$client" "$run/$(id 0).ctl" >"$work/client.out" &
  client_pid=$!
  for _ in $(seq 100); do grep -q watching "$work/client.out" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  report "orvik-session (Watch open)" "$host"
else
  echo "no $client: the host with a Watch open is not measured" >&2
fi
report "tmux server, one window" "$tmux_pid"
report "dtach master" "$dtach_pid"

if [ "$many" -gt 1 ]; then
  for i in $(seq 1 $((many - 1))); do "$bin" -id "$(id "$i")" -- /bin/sh; done
  sleep 1
  total=0
  for lock in "$run"/*.lock; do
    pid=$(holder "$lock")
    total=$(( total + $(awk '/^Pss:/ { print $2 }' /proc/"$pid"/smaps_rollup) ))
  done
  printf '%d idle hosts: PSS %d MB in all\n' "$many" $(( total / 1024 ))
fi
