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
#   memory: resident memory of one widget fed 10,000 lines of that log,
#           beside a bare vt::Terminal fed the same lines with the same
#           scrollback bound (which keeps fewer rows than that at 200
#           columns), and one whose 64 MB keep all 10,000.
#
# alacritty and kitty are not installed here and are left out. Run by hand
# (pinned, and only when no other pinned benchmark is running), not by CI:
#
#   cmake --preset bench && ninja -C build/bench vt_bench vitrel_xvfb_drive
#   taskset -c 12-14 bench/vitrel_xvfb_bench.sh [build/bench [BASE]]
#
# BASE, a folder with an earlier build's bench/vitrel_xvfb_drive, adds that
# build as "ours-base" to the output and echo runs, side by side.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
base=${2:-}
drive=$build/bench/vitrel_xvfb_drive
vt_bench=$build/bench/vt_bench
[ -z "$base" ] || [ -x "$base/bench/vitrel_xvfb_drive" ] || { echo "no $base/bench/vitrel_xvfb_drive" >&2; exit 1; }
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

. "$here/bench/xvfb.sh"
start_xvfb

"$vt_bench" --write-log "$work/log"
bytes=$(stat -c %s "$work/log")
log=$work/log

now() { date +%s.%N; }
# Each runs one terminal on the log and prints its seconds.
ours() { ours_with "$drive"; }
ours-base() { ours_with "$base/bench/vitrel_xvfb_drive"; }
ours_with() {
  local out
  out=$("$1" output "$log")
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
[ -z "$base" ] || systems="ours ours-base xterm_core xterm_dejavu xfce4"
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
[ -z "$base" ] || awk -v o="${rate[ours-base]}" -v x="${rate[xfce4]}" -v n="${rate[ours]}" 'BEGIN {
  printf "  ours-base/xfce4-terminal %.2fx   ours/ours-base %.2fx\n", o / x, n / o }'
echo "  (our last screen equals a bare vt::Terminal's in every round)"

echo "echo: 1000 keys into cat in our widget (80x24), ms from the key event to the paint showing it"
for run in 1 2 3; do
  for which in ours ${base:+ours-base}; do
    bin=$drive
    [ "$which" = ours ] || bin=$base/bench/vitrel_xvfb_drive
    read -r p50 p99 < <("$bin" echo 1000)
    printf '  %-9s run %d  p50 %6s ms   p99 %6s ms\n' "$which" "$run" "$p50" "$p99"
  done
done

head -n 10050 "$log" >"$work/lines"
echo "memory: 10,000 lines of that log in the scrollback (200x50), KiB resident"
read -r before after rows < <("$drive" rss "$work/lines")
read -r vbefore vafter vrows < <("$drive" rss-vt "$work/lines")
read -r wbefore wafter wrows < <("$drive" rss-vt "$work/lines" $((64 << 20)))
printf '  %-28s %8d KiB  (process %d KiB, %d before the view; history rows %d)\n' "widget" \
  $((after - before)) "$after" "$before" "$rows"
printf '  %-28s %8d KiB  (process %d KiB; history rows %d)\n' "bare vt::Terminal (anchor)" \
  $((vafter - vbefore)) "$vafter" "$vrows"
printf '  %-28s %8d KiB  (process %d KiB; history rows %d)\n' "bare vt::Terminal, 64 MB" \
  $((wafter - wbefore)) "$wafter" "$wrows"
