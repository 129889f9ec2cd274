#!/usr/bin/env bash
# Start-up times of the programs, side by side with /bin/true and tmux.
# Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik
#   bench/startup_bench.sh [path/to/orvik] [runs] [path/to/other/orvik]
#
# Short commands (hyperfine, no shell, median of <runs> process starts):
#   /bin/true; orvik --version; orvik daemon status against a running daemon
#   and with none running; tmux -L bench ls against a server with one window.
#   A second orvik, when given (another build, say the one before a change),
#   runs --version and daemon status in the same run, against the same
#   daemon.
# Cold starts (hyperfine through bash, its own start subtracted, fewer runs):
#   orvik daemon spawned until `orvik daemon status` first gets its Hello
#   answered, beside tmux new-session -d starting a server. A daemon that
#   does not answer within 10 s ends the script with an error.
# Every program runs in a temporary HOME; whatever this script started is
# stopped when it ends. The load average is printed with the figures.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/bin/orvik}
runs=${2:-300}
other=${3:-}
cold_runs=$(( runs / 10 > 10 ? runs / 10 : 10 ))
cold_limit=10
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the release preset first" >&2; exit 1; }
[ -x "$(dirname "$orvik")/orvikd" ] || { echo "no orvikd beside $orvik: build the release preset first" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "no orvik at $other" >&2; exit 1; }
for tool in hyperfine tmux; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev TMUX_TMPDIR=$work
mkdir -p "$HOME"
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  ORVIK_CHANNEL=stable "$orvik" daemon kill >/dev/null 2>&1 || true
  tmux -L bench kill-server >/dev/null 2>&1 || true
  tmux -L cold kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# hyperfine [options] -- command...: appends "name<TAB>median seconds" per
# command to $work/medians.
measure() {
  local json=$work/run.json
  hyperfine --style none --export-json "$json" "$@" >/dev/null || return 1
  awk -f "$here/bench/hyperfine_medians.awk" "$json" >>"$work/medians"
}

"$orvik" daemon start >/dev/null
tmux -L bench new-session -d -s bench

# The dev channel has the running daemon; the stable one has none.
compare=()
if [ -n "$other" ]; then
  compare=(-n "other orvik --version" "$other --version"
           -n "other orvik daemon status (running)" "$other daemon status")
fi
measure -N -w 10 -r "$runs" \
  -n "/bin/true" "/bin/true" \
  -n "orvik --version" "$orvik --version" \
  -n "orvik daemon status (running)" "$orvik daemon status" \
  "${compare[@]}" \
  -n "tmux -L bench ls" "tmux -L bench ls"
ORVIK_CHANNEL=stable measure -N -i -w 10 -r "$runs" \
  -n "orvik daemon status (none running)" "$orvik daemon status"

"$orvik" daemon kill >/dev/null
tmux -L bench kill-server

# Cold starts: each run begins with nothing running. The wait for the first
# answer gives up after $cold_limit s (bash's SECONDS: no process per try).
wait_first_hello="'$orvik' daemon >>'$work/cold.log' 2>&1 & limit=\$((SECONDS + $cold_limit))
until '$orvik' daemon status >/dev/null 2>&1; do
  if [ \$SECONDS -ge \$limit ]; then echo 'orvikd did not answer within $cold_limit s' >>'$work/cold.log'; exit 1; fi
done"
if ! measure -S bash -w 2 -r "$cold_runs" \
  -p "'$orvik' daemon kill >/dev/null 2>&1 || true" \
  -p "tmux -L cold kill-server >/dev/null 2>&1; while tmux -L cold ls >/dev/null 2>&1; do :; done" \
  -n "orvik daemon, spawn to first Hello" "$wait_first_hello" \
  -n "tmux new-session -d (server start)" "tmux -L cold new-session -d"; then
  echo "cold start failed; the daemons' output and the waits' failures:" >&2
  cat "$work/cold.log" >&2 2>/dev/null || true
  exit 1
fi

ms() { awk -F'\t' -v n="$1" '$1 == n { printf "%.3f", $2 * 1000 }' "$work/medians"; }
ratio() { awk -v a="$(ms "$1")" -v b="$(ms "$2")" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-40s %10s\n' "median of $runs runs (cold: $cold_runs)" "ms"
while IFS=$'\t' read -r name _; do
  printf '%-40s %10s\n' "$name" "$(ms "$name")"
done <"$work/medians"
echo
printf '%-40s %10s\n' "status (running) / tmux ls" "$(ratio "orvik daemon status (running)" "tmux -L bench ls")"
printf '%-40s %10s\n' "status (none running) / tmux ls" "$(ratio "orvik daemon status (none running)" "tmux -L bench ls")"
printf '%-40s %10s\n' "--version - /bin/true (ms)" \
  "$(awk -v a="$(ms "orvik --version")" -v b="$(ms /bin/true)" 'BEGIN { printf "%.3f", a - b }')"
if [ -n "$other" ]; then
  printf '%-40s %10s\n' "other status (running) / tmux ls" \
    "$(ratio "other orvik daemon status (running)" "tmux -L bench ls")"
  printf '%-40s %10s\n' "other --version - /bin/true (ms)" \
    "$(awk -v a="$(ms "other orvik --version")" -v b="$(ms /bin/true)" 'BEGIN { printf "%.3f", a - b }')"
fi
printf '%-40s %10s\n' "cold start orvik / tmux" \
  "$(ratio "orvik daemon, spawn to first Hello" "tmux new-session -d (server start)")"
echo
printf '%-40s %s\n' "load average (1, 5, 15 min)" "$(cut -d' ' -f1-3 /proc/loadavg)"
