#!/usr/bin/env bash
# How long corvane takes from its start to the first frame it draws, with a
# daemon holding 50 sessions, side by side with xterm's start to its first
# frame (goal: corvane under 500 ms), both under Xvfb and measured the same
# way (first_frame: the first drawing after the window's first Expose).
# Then corvane's idle RSS and threads once connected, beside an idle
# xterm's RSS. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release
#   cmake --preset bench && cmake --build --preset bench --target first_frame
#   taskset -c 12-14 bench/app_start_bench.sh [bin folder] [rounds]
#
# Rounds alternate which program starts first. Everything runs in a
# temporary HOME on a display of its own, without a session bus (so no
# systemctl and no single-instance check), and is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/release/bin}
rounds=${2:-20}
orvik=$bin/orvik
corvane=$bin/corvane
first_frame=${FIRST_FRAME:-$here/build/bench/bench/first_frame}
for b in "$orvik" "$bin/orvik-session" "$corvane" "$first_frame"; do
  [ -x "$b" ] || { echo "no $b: build the release preset and first_frame first" >&2; exit 1; }
done
command -v Xvfb >/dev/null && command -v xterm >/dev/null || { echo "needs Xvfb and xterm" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share SHELL=/bin/sh
unset ORVIK_CHANNEL DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -p "$HOME"
xvfb_pid=
cleanup() {
  for id in $("$orvik" ls 2>/dev/null | awk 'NR > 1 { print $1 }'); do
    "$orvik" kill --force --close "$id" >/dev/null 2>&1 || true
  done
  "$orvik" daemon kill >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb writes the number it took.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")

"$orvik" daemon start --json >/dev/null
for p in $(seq 1 50); do
  repo=$work/repos/p$p
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
  "$orvik" project add "$repo" >/dev/null
  "$orvik" run -d --ws "p$p/checkout" -- sleep 100000 >/dev/null
done
[ "$("$orvik" ls | tail -n +2 | wc -l)" -eq 50 ] || { echo "expected 50 sessions" >&2; exit 1; }

corvane_once() { "$first_frame" "$corvane" 2>/dev/null >>"$work/corvane"; }
xterm_once() { "$first_frame" xterm 2>/dev/null >>"$work/xterm"; }

corvane_once; xterm_once  # warm-up, not counted
: >"$work/corvane"
: >"$work/xterm"
for r in $(seq 1 "$rounds"); do
  if (( r % 2 )); then corvane_once; xterm_once; else xterm_once; corvane_once; fi
done

# Idle: connected (or mapped, for xterm) and then left alone for 2 s.
"$corvane" 2>"$work/corvane.log" &
cpid=$!
until grep -q "connected to orvikd" "$work/corvane.log"; do sleep 0.05; done
sleep 2
c_rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$cpid/status")
c_threads=$(awk '/^Threads/ { print $2 }' "/proc/$cpid/status")
kill "$cpid"; wait "$cpid" 2>/dev/null || true
xterm &
xpid=$!
sleep 2
x_rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$xpid/status")
kill "$xpid"; wait "$xpid" 2>/dev/null || true

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.1f", m }'; }
c=$(median "$work/corvane")
x=$(median "$work/xterm")
printf '%-52s %10s\n' "median of $rounds rounds" "ms"
printf '%-52s %10s\n' "corvane start to first frame, 50 sessions (goal < 500)" "$c"
printf '%-52s %10s\n' "xterm start to first frame" "$x"
printf '%-52s %10s\n' "corvane / xterm" "$(awk -v a="$c" -v b="$x" 'BEGIN { printf "%.2f", a / b }')"
printf '%-52s %10s\n' "corvane idle RSS (KiB)" "$c_rss"
printf '%-52s %10s\n' "xterm idle RSS (KiB)" "$x_rss"
printf '%-52s %10s\n' "corvane idle threads" "$c_threads"
