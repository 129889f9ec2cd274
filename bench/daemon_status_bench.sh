#!/usr/bin/env bash
# Time from process start to answer of `orvik daemon status` against a
# running daemon, side by side with `tmux -L bench ls` against a running
# tmux server. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik
#   bench/daemon_status_bench.sh [path/to/orvik] [runs]
#
# Each run is one process start, timed around the whole process; the two
# commands alternate so that both see the same machine load.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/core/cmd/orvik/orvik}
runs=${2:-200}
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the release preset first" >&2; exit 1; }

if ! command -v tmux >/dev/null; then
  apt-get install -y tmux >/dev/null
fi

home=$(mktemp -d)
export HOME=$home ORVIK_CHANNEL=dev SHELL=/bin/sh
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  tmux -L bench kill-server >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT

"$orvik" daemon start >/dev/null
tmux -L bench new-session -d -s bench
# Warm both up once.
"$orvik" daemon status >/dev/null
tmux -L bench ls >/dev/null

orvik_times=()
tmux_times=()
now_us() { local t=$EPOCHREALTIME; echo $(( ${t/./} )); }   # microseconds
for ((i = 0; i < runs; i++)); do
  t0=$(now_us); "$orvik" daemon status >/dev/null; t1=$(now_us)
  orvik_times+=($((t1 - t0)))
  t0=$(now_us); tmux -L bench ls >/dev/null; t1=$(now_us)
  tmux_times+=($((t1 - t0)))
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
mo=$(median "${orvik_times[@]}")
mt=$(median "${tmux_times[@]}")
printf 'runs                    %d\n' "$runs"
printf 'orvik daemon status     median %8.3f ms\n' "$(awk -v v="$mo" 'BEGIN{print v/1000}')"
printf 'tmux -L bench ls        median %8.3f ms\n' "$(awk -v v="$mt" 'BEGIN{print v/1000}')"
printf 'ratio orvik / tmux      %.2f\n' "$(awk -v a="$mo" -v b="$mt" 'BEGIN{print a/b}')"
