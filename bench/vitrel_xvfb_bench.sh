#!/usr/bin/env bash
# The terminal widget against real terminal emulators, on one Xvfb display
# in one run:
#
#   output: the same 64 MiB of coloured log output (vt_bench's) shown by
#           `cat` in a 200x50 window: our TerminalSurfaceView (a shown
#           top-level window, painting), xterm with its default core font
#           and with DejaVu Sans Mono (-fa), and xfce4-terminal (VTE).
#           Seconds from starting the terminal to its seeing the child
#           exit (for xterm and xfce4-terminal: to their own exit, which
#           follows it), MB/s, three rounds, the median, and our ratio to
#           xfce4-terminal (goal: at least 1.5). Our last screen is checked
#           against a bare vt::Terminal fed the same bytes.
#   echo:   1000 keys into `cat` in our widget, from the key event to the
#           end of the paint that shows its echo; p50 and p99 (goal: p50
#           under 16.7 ms), three runs.
#   memory: resident memory of one widget with 10,000 lines of that log in
#           its scrollback, beside a bare vt::Terminal fed the same lines.
#
# alacritty and kitty are not installed here and are left out. Run by hand
# (pinned, and only when no other pinned benchmark is running), not by CI:
#
#   cmake --preset bench && ninja -C build/bench vt_bench vitrel_xvfb_drive
#   taskset -c 12-14 bench/vitrel_xvfb_bench.sh [build/bench]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
drive=$build/bench/vitrel_xvfb_drive
vt_bench=$build/bench/vt_bench
for tool in Xvfb xterm xfce4-terminal; do
  command -v "$tool" >/dev/null || { echo "vitrel_xvfb_bench: no $tool installed; skipped"; exit 0; }
done
for bin in "$drive" "$vt_bench"; do
  [ -x "$bin" ] || { echo "no $bin: build the bench preset first (see above)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb writes its number once it accepts clients
# (and the read ends empty if it fails).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r display <"$work/display" || true
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/run HOME=$work/home TERM=xterm-256color
mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"

"$vt_bench" --write-log "$work/log"
bytes=$(stat -c %s "$work/log")
log=$work/log

now() { date +%s.%N; }
# Each runs one terminal on the log and prints its seconds.
ours() {
  local out
  out=$("$drive" output "$log")
  [ "${out#* }" = equal ] || { echo "our screen differs from a bare terminal's: $out" >&2; exit 1; }
  echo "${out% *}"
}
xterm_core() {
  local t0
  t0=$(now)
  # Without X core fonts installed, xterm says so and takes the server's
  # built-in "fixed" (6x13).
  xterm -geometry 200x50 -e cat "$log" 2>/dev/null
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
xterm_dejavu() {
  local t0
  t0=$(now)
  xterm -geometry 200x50 -fa 'DejaVu Sans Mono' -fs 12 -e cat "$log" 2>/dev/null
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}
xfce4() {
  local t0
  t0=$(now)
  xfce4-terminal --disable-server --geometry 200x50 -x cat "$log" 2>/dev/null
  awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
systems="ours xterm_core xterm_dejavu xfce4"
declare -A secs rate
echo "output: $((bytes / 1048576)) MiB of coloured log in a 200x50 window on Xvfb, median of 3 rounds"
for round in 1 2 3; do
  for sys in $systems; do secs[$sys]+="$("$sys") "; done
done
for sys in $systems; do
  s=$(echo "${secs[$sys]}" | median)
  rate[$sys]=$(awk -v b="$bytes" -v s="$s" 'BEGIN { printf "%.1f", b / s / 1e6 }')
  printf '  %-14s %7s MB/s  (%s s; rounds: %s)\n' "$sys" "${rate[$sys]}" "$s" "${secs[$sys]% }"
done
awk -v o="${rate[ours]}" -v x="${rate[xfce4]}" -v c="${rate[xterm_core]}" 'BEGIN {
  printf "  ours/xfce4-terminal %.2fx (goal >= 1.5)   ours/xterm %.2fx\n", o / x, o / c }'
echo "  (our last screen equals a bare vt::Terminal's in every round)"

echo "echo: 1000 keys into cat in our widget (80x24), ms from the key event to the paint showing it"
for run in 1 2 3; do
  read -r p50 p99 < <("$drive" echo 1000)
  printf '  run %d  p50 %6s ms   p99 %6s ms\n' "$run" "$p50" "$p99"
done

head -n 10050 "$log" >"$work/lines"
echo "memory: 10,000 lines of that log in the scrollback (200x50), KiB resident"
read -r before after rows < <("$drive" rss "$work/lines")
read -r vbefore vafter vrows < <("$drive" rss-vt "$work/lines")
printf '  %-28s %8d KiB  (process %d KiB, %d before the view; history rows %d)\n' "widget" \
  $((after - before)) "$after" "$before" "$rows"
printf '  %-28s %8d KiB  (process %d KiB; history rows %d)\n' "bare vt::Terminal (anchor)" \
  $((vafter - vbefore)) "$vafter" "$vrows"
