#!/usr/bin/env bash
# The workspace page against xterm and tmux, on one Xvfb display in one
# run, with orvikd in a fresh home for each of our runs:
#
#   keys:   1000 keys into `cat` (echo off), one at a time, into a pane of
#           the page, through `orvik attach` and the session host, and into
#           xterm running `tmux attach` on a session running the same. Both
#           typed through XTest and timed to the first drawing in their
#           window (XDamage): "pagebench" is ours, "keybench" xterm's (goal:
#           our p50 no worse). "page" is ours again, timed inside the
#           program from the key event to the end of the paint that shows
#           its echo, without the X server's part. p50 and p99, three rounds
#           alternating.
#   busy:   keys into `cat` with a pane beside it on the right, quiet
#           (`cat`) and then running `yes`: ours (a split of the page) and
#           xterm running `tmux attach` on a session split the same way,
#           for $BUSY_SECONDS (60) each, the echo told by the pixels of
#           `cat`'s pane changing; p50, p99 and the longest over the run and
#           in every block of $BLOCK_SECONDS (6), and how often the rest of
#           the window was redrawn (goal: ours beside `yes` at most 1.5
#           times our quiet p50 and under 16.7 ms at p99, in every block).
#           Two rounds alternating.
#   switch: two workspaces of 20 panes each, shown in turn 200 times: from
#           Show to the end of the window's painted frame; p50 and p99
#           (goal: under 16 ms), and the processes under the page before
#           and after (must not change: no attach is started again).
#
# Run by hand (pinned, and only when no other pinned benchmark runs):
#
#   cmake --preset bench && cmake --build build/bench --target page_bench_drive x11_key_echo
#   flock /work/bench.lock taskset -c 12-14 bench/page_bench.sh [build/bench]
#
# SECTIONS="keys busy switch" (the default) picks what runs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/bench}" && pwd)
drive=$build/bench/page_bench_drive
x11=$build/bench/x11_key_echo
orvik=$build/bin/orvik
for tool in Xvfb xterm tmux git xwininfo; do
  command -v "$tool" >/dev/null || { echo "page_bench: no $tool installed; skipped"; exit 0; }
done
for bin in "$drive" "$x11" "$orvik"; do
  [ -x "$bin" ] || { echo "no $bin: build the bench preset first (see above)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
xterm_pid=
homes=()
# What ran in a home of ours (the daemon, session hosts) ends with it.
end_home() {
  local h=$1 env pid
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}; pid=${pid%/environ}
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qx "HOME=$h"; then kill "$pid" 2>/dev/null || true; fi
  done
}
# A server of this run's own: two runs side by side must not share one.
tmux_socket=pagebench-$$
cleanup() {
  local rc=$?
  # A failed run shows why.
  [ "$rc" = 0 ] || [ ! -s "$work/drive.log" ] || tail -20 "$work/drive.log" >&2
  [ -z "$xterm_pid" ] || kill "$xterm_pid" 2>/dev/null || true
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  for h in "${homes[@]}"; do end_home "$h"; done
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/bench/xvfb.sh"
start_xvfb
export SHELL=/bin/sh ASAN_OPTIONS=detect_leaks=0

round=0
ours() {  # mode count
  round=$((round + 1))
  local h=$work/home-$round
  homes+=("$h")
  mkdir -p "$h"
  HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config "$drive" "$1" "$orvik" "$2" 2>>"$work/drive.log"
  end_home "$h"
}

tmux -L "$tmux_socket" -f /dev/null new-session -d -s keys -x 80 -y 24 "stty raw -echo; printf R; exec cat"
tmux -L "$tmux_socket" set -g status off
busy_seconds=${BUSY_SECONDS:-60}
block_seconds=${BLOCK_SECONDS:-6}
# Ours through the X server: the page waits in a window of its own, with
# a neighbour pane when a command is given; the probe's arguments come
# first: ours_x11 "probe args" [command...]. The page tells the area of
# `cat`'s pane, which goes in place of AREA.
ours_x11() {
  local probe=$1
  shift
  round=$((round + 1))
  local h=$work/home-$round
  homes+=("$h")
  mkdir -p "$h"
  coproc page { HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config "$drive" serve "$orvik" "$@" 2>>"$work/drive.log"; }
  local ready= area=
  read -r ready area <&"${page[0]}" || true
  [ "$ready" = ready ] || { echo "page_bench: the page never showed" >&2; exit 1; }
  "$x11" pagebench ${probe/AREA/$area}
  eval "exec ${page[1]}>&-"
  wait "$page_PID" || true
  end_home "$h"
}

theirs() {
  xterm -title keybench -geometry 80x24 -e tmux -L "$tmux_socket" attach -t keys &
  xterm_pid=$!
  "$x11" keybench 1000
  kill "$xterm_pid"; wait "$xterm_pid" 2>/dev/null || true
  xterm_pid=
}

# xterm on tmux, `cat` on the left, neighbour on the right.
theirs_beside() {  # neighbour
  local s=beside$round
  round=$((round + 1))
  tmux -L "$tmux_socket" new-session -d -s "$s" -x 96 -y 32 "stty raw -echo; printf '\033[?25lR'; exec cat"
  tmux -L "$tmux_socket" split-window -h -t "$s" "$1"
  tmux -L "$tmux_socket" select-pane -t "$s:0.0"
  # No border, so that a cell is the window's size over the grid's.
  xterm -b 0 -title keybench -geometry 96x32 -e tmux -L "$tmux_socket" attach -t "$s" &
  xterm_pid=$!
  until xwininfo -name keybench >/dev/null 2>&1; do sleep 0.1; done
  local width height cols rows
  width=$(xwininfo -name keybench | awk '/Width:/ { print $2 }')
  height=$(xwininfo -name keybench | awk '/Height:/ { print $2 }')
  read -r cols rows < <(tmux -L "$tmux_socket" display -p -t "$s:0.0" '#{pane_width} #{pane_height}')
  "$x11" keybench "$busy_seconds" "0,0,$((cols * width / 96)),$((rows * height / 32))" "$block_seconds"
  kill "$xterm_pid"; wait "$xterm_pid" 2>/dev/null || true
  xterm_pid=
  tmux -L "$tmux_socket" kill-session -t "$s"
}

beside() {  # neighbour
  echo "ours, beside $1:"
  ours_x11 "$busy_seconds AREA $block_seconds" "$1"
  echo "xterm running tmux attach, beside $1:"
  theirs_beside "$1"
}

sections=" ${SECTIONS:-keys busy switch} "
if [[ $sections == *" keys "* ]]; then
  echo "== keys"
  for r in 1 2 3; do
    if (( r % 2 )); then ours_x11 1000; theirs; ours key 1000; else ours key 1000; theirs; ours_x11 1000; fi
  done
fi
if [[ $sections == *" busy "* ]]; then
  echo "== busy"
  for r in 1 2; do
    if (( r % 2 )); then beside cat; beside yes; else beside yes; beside cat; fi
  done
fi
if [[ $sections == *" switch "* ]]; then
  echo "== switch"
  for r in 1 2 3; do ours switch 200; done
fi
