#!/usr/bin/env bash
# Resident memory of 20 shells, each holding 10,000 lines of scrollback,
# on one Xvfb display, in one run:
#
#   ours:    one window of 20 panes (4 rows of 5, 1920x1200) with the real
#            pane tree, tab strips and terminal widgets (pane_rss_drive);
#            the drive's own process.
#   tmux:    one xterm (240x65) attached to a tmux server with 20 tiled
#            panes, history-limit 10000; xterm, the tmux client and the
#            server.
#   xterms:  20 xterm windows of 48x16 (about our pane's size), -sl 10000;
#            the 20 xterm processes.
#
# And, after our memory is read, the time of a same-shape apply on our 20
# panes with their 10,000 lines: a tab's new title, and a moved divider
# that resizes five terminals (bench/pane_tree_bench has the tree alone).
#
# The shells themselves (the children) are left out everywhere. Every pane
# runs `seq` for 10,000 numbered lines of 44 characters and then an
# interactive sh; memory is read from /proc once every pane's seq has
# finished and two seconds have passed for the last output to be drawn.
# Three rounds, the systems in turn within each, and the median (goal: ours
# at most the 20 xterms). xterm uses the X server's built-in core font, its
# lightest. Run by hand (pinned, and only when no other pinned benchmark is
# running), not by CI:
#
#   cmake --preset bench && cmake --build build/bench --target pane_rss_drive
#   taskset -c 12-14 bench/pane_rss_bench.sh [build/bench]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
drive=$build/bench/pane_rss_drive
rounds=${PANE_RSS_ROUNDS:-3}
panes=20
for tool in Xvfb xterm tmux; do
  command -v "$tool" >/dev/null || { echo "pane_rss_bench: no $tool installed; skipped"; exit 0; }
done
[ -x "$drive" ] || { echo "no $drive: build the bench preset first (see above)" >&2; exit 1; }

work=$(mktemp -d)
xvfb=
socket=panebench-$$
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$here/bench/xvfb.sh"
start_xvfb

# Each pane says on this pipe when its seq is done; held open here so that
# writers never block on opening it.
mkfifo "$work/done"
exec 3<>"$work/done"
cmd="seq -f 'scrollback line %05.0f: the quick brown fox jumps' 10000; echo >'$work/done'; exec sh"

all_done() {
  local i
  for ((i = 0; i < panes; i++)); do
    read -r -t 300 _ <&3 || { echo "a pane never finished its output" >&2; exit 1; }
  done
  sleep 2
}
# Sum of VmRSS in KiB of the given processes.
rss() {
  local pid sum=0 kib
  for pid in "$@"; do
    kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    sum=$((sum + kib))
  done
  echo "$sum"
}

ours() {
  rm -f "$work/control"
  mkfifo "$work/control"
  "$drive" "$cmd" <"$work/control" >"$work/held" 2>"$work/drive.log" &
  local pid=$!
  exec 5>"$work/control"
  all_done
  local kib
  kib=$(rss "$pid")
  echo apply >&5
  exec 5>&-
  wait "$pid" || { cat "$work/drive.log" >&2; exit 1; }
  local held
  held=$(head -1 "$work/held")
  [ "$held" -ge 10000 ] || { echo "a pane of ours holds only $held lines" >&2; exit 1; }
  tail -n +2 "$work/held" >>"$work/applies"
  echo "$kib"
}

tmux_one() {
  printf 'set -g history-limit 10000\n' >"$work/tmux.conf"
  tmux -L "$socket" -f "$work/tmux.conf" new-session -d -s bench -x 240 -y 64 sh -c "$cmd"
  local i
  for ((i = 1; i < panes; i++)); do
    tmux -L "$socket" split-window -t bench sh -c "$cmd"
    tmux -L "$socket" select-layout -t bench tiled >/dev/null
  done
  xterm -geometry 240x65 -e tmux -L "$socket" attach -t bench >/dev/null 2>&1 &
  local term=$!
  all_done
  local server client kib held
  server=$(tmux -L "$socket" display-message -p -t bench '#{pid}')
  client=$(pgrep -P "$term" | head -1)
  held=$(tmux -L "$socket" list-panes -t bench -F '#{history_size} #{pane_height}' | awk '{ print $1 + $2 }' | sort -n | head -1)
  [ "$held" -ge 10000 ] || { echo "a tmux pane holds only $held lines" >&2; exit 1; }
  kib=$(rss "$term" "$client" "$server")
  tmux -L "$socket" kill-server
  wait "$term" 2>/dev/null || true
  echo "$kib"
}

xterms() {
  local pids=() i
  for ((i = 0; i < panes; i++)); do
    xterm -sl 10000 -geometry 48x16 -e sh -c "$cmd" >/dev/null 2>&1 &
    pids+=($!)
  done
  all_done
  local kib
  kib=$(rss "${pids[@]}")
  kill "${pids[@]}"
  wait "${pids[@]}" 2>/dev/null || true
  echo "$kib"
}

declare -A runs
systems="ours tmux_one xterms"
for ((round = 1; round <= rounds; round++)); do
  for system in $systems; do
    runs[$system]+=" $($system)"
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "resident memory, $panes shells with 10,000 lines of scrollback each, KiB (rounds; median):"
for system in $systems; do
  printf '  %-8s %-26s %6d KiB\n' "${system%_one}" "${runs[$system]# }" "$(echo "${runs[$system]}" | median)"
done
o=$(echo "${runs[ours]}" | median) x=$(echo "${runs[xterms]}" | median) t=$(echo "${runs[tmux_one]}" | median)
awk -v o="$o" -v x="$x" -v t="$t" 'BEGIN { printf "  ours/xterms %.2fx (goal <= 1)   ours/tmux %.2fx\n", o / x, o / t }'
echo "same-shape apply on those 20 panes, microseconds (median / slowest of $rounds x 200; goal: under 1000):"
for kind in title divider; do
  printf '  %-8s %8s / %8s\n' "$kind" "$(awk -v k="$kind" '$1 == k { print $2 }' "$work/applies" | tr '\n' ' ' | median)" \
    "$(awk -v k="$kind" '$1 == k { print $3 }' "$work/applies" | sort -n | tail -1)"
done
