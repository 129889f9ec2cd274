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
#   switch: two workspaces of 20 panes each, shown in turn 200 times: from
#           Show to the end of the window's painted frame; p50 and p99
#           (goal: under 16 ms), and the processes under the page before
#           and after (must not change: no attach is started again).
#
# Run by hand (pinned, and only when no other pinned benchmark runs):
#
#   cmake --preset bench && cmake --build build/bench --target page_bench_drive x11_key_echo
#   flock /work/bench.lock taskset -c 12-14 bench/page_bench.sh [build/bench]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/bench}" && pwd)
drive=$build/bench/page_bench_drive
x11=$build/bench/x11_key_echo
orvik=$build/bin/orvik
for tool in Xvfb xterm tmux git; do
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
cleanup() {
  local rc=$?
  # A failed run shows why.
  [ "$rc" = 0 ] || [ ! -s "$work/drive.log" ] || tail -20 "$work/drive.log" >&2
  [ -z "$xterm_pid" ] || kill "$xterm_pid" 2>/dev/null || true
  tmux -L pagebench kill-server 2>/dev/null || true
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

tmux -L pagebench -f /dev/null new-session -d -x 80 -y 24 "stty raw -echo; printf R; exec cat"
tmux -L pagebench set -g status off
# Ours through the X server: the page waits in a window of its own.
ours_x11() {
  round=$((round + 1))
  local h=$work/home-$round
  homes+=("$h")
  mkdir -p "$h"
  coproc page { HOME=$h XDG_DATA_HOME=$h/data XDG_CONFIG_HOME=$h/config "$drive" serve "$orvik" 2>>"$work/drive.log"; }
  local ready=
  read -r ready <&"${page[0]}" || true
  [ "$ready" = ready ] || { echo "page_bench: the page never showed" >&2; exit 1; }
  "$x11" pagebench 1000
  eval "exec ${page[1]}>&-"
  wait "$page_PID" || true
  end_home "$h"
}

theirs() {
  xterm -title keybench -geometry 80x24 -e tmux -L pagebench attach &
  xterm_pid=$!
  "$x11" keybench 1000
  kill "$xterm_pid"; wait "$xterm_pid" 2>/dev/null || true
  xterm_pid=
}

echo "== keys"
for r in 1 2 3; do
  if (( r % 2 )); then ours_x11; theirs; ours key 1000; else ours key 1000; theirs; ours_x11; fi
done
echo "== switch"
for r in 1 2 3; do ours switch 200; done
