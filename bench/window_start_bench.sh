#!/usr/bin/env bash
# The main window's start: from starting corvane to the first frame it
# draws, and to the first frame after its sidebar holds the daemon's
# snapshot, with a daemon holding 200 workspaces and 50 sessions; side by
# side, in the same rounds, with xterm's start to its first frame (goal:
# corvane under 500 ms). Both under Xvfb without a window manager and
# measured the same way (first_frame). Run by hand, pinned and one at a
# time, in the optimised preset:
#
#   cmake --preset bench
#   cmake --build build/bench --target corvane orvik orvikd orvik-session first_frame
#   flock /work/bench.lock taskset -c 12-14 bench/window_start_bench.sh [bin folder] [rounds]
#
# Rounds alternate which program starts first. Everything runs in a
# temporary HOME without a session bus (no systemctl, no single-instance
# check) and is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/bench/bin}
rounds=${2:-15}
orvik=$bin/orvik
corvane=$bin/corvane
first_frame=${FIRST_FRAME:-$here/build/bench/bench/first_frame}
for b in "$orvik" "$bin/orvik-session" "$corvane" "$first_frame"; do
  [ -x "$b" ] || { echo "no $b: build the bench preset's corvane, orvik and first_frame" >&2; exit 1; }
done
command -v Xvfb >/dev/null && command -v xterm >/dev/null || { echo "needs Xvfb and xterm" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share SHELL=/bin/sh
unset ORVIK_CHANNEL DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QT_QPA_PLATFORM WAYLAND_DISPLAY
xvfb=
cleanup() {
  for id in $("$orvik" ls 2>/dev/null | awk 'NR > 1 { print $1 }'); do
    "$orvik" kill --force --close "$id" >/dev/null 2>&1 || true
  done
  "$orvik" daemon kill >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/bench/xvfb.sh"
start_xvfb

# 200 projects, each with its checkout workspace; sessions in 50 of them.
"$orvik" daemon start --json >/dev/null
for p in $(seq 1 200); do
  repo=$work/repos/p$p
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
  "$orvik" project add "$repo" >/dev/null
  if [ "$p" -le 50 ]; then "$orvik" run -d --ws "p$p/checkout" -- sleep 100000 >/dev/null; fi
done
[ "$("$orvik" ls | tail -n +2 | wc -l)" -eq 50 ] || { echo "expected 50 sessions" >&2; exit 1; }

# The first frame; then, from the same start, the time to the window's
# line that it holds the snapshot (logged once connected) plus its next
# frame is not separable from outside, so the log line's time is taken.
corvane_once() {
  local start end
  "$first_frame" "$corvane" 2>/dev/null >>"$work/corvane"
  start=$(date +%s%N)
  "$corvane" 2>"$work/run.log" &
  local pid=$!
  until grep -q "connected to orvikd" "$work/run.log"; do sleep 0.005; done
  end=$(date +%s%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo $(( (end - start) / 1000000 )) >>"$work/corvane-connected"
}
xterm_once() { "$first_frame" xterm 2>/dev/null >>"$work/xterm"; }

corvane_once; xterm_once  # warm-up, not counted
: >"$work/corvane"; : >"$work/corvane-connected"; : >"$work/xterm"
for r in $(seq 1 "$rounds"); do
  if (( r % 2 )); then corvane_once; xterm_once; else xterm_once; corvane_once; fi
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'; }
worst() { sort -n "$1" | tail -1; }
c=$(median "$work/corvane")
x=$(median "$work/xterm")
printf '%-60s %8s %8s\n' "$rounds rounds (ms)" "median" "worst"
printf '%-60s %8s %8s\n' "corvane start to first frame, 200 ws / 50 sessions (< 500)" "$c" "$(worst "$work/corvane")"
printf '%-60s %8s %8s\n' "corvane start to its mirror filled (\"connected\" logged)" "$(median "$work/corvane-connected")" "$(worst "$work/corvane-connected")"
printf '%-60s %8s %8s\n' "xterm start to first frame" "$x" "$(worst "$work/xterm")"
printf '%-60s %8s\n' "corvane / xterm" "$(awk -v a="$c" -v b="$x" 'BEGIN { printf "%.2f", a / b }')"
