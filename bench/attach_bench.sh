#!/usr/bin/env bash
# The attach path against tmux and dtach, in one run on the same machine:
#
#   output: the same 64 MiB of coloured log output (vt_bench's) shown in a
#           200x50 terminal window through `orvik attach` to an orvik-session
#           host, through a tmux client, through a dtach client, and written
#           straight to the window's own pty; MB/s of each (the median of
#           three rounds) and orvik's ratio to tmux and dtach; with the
#           CPU seconds (medians) of the session's host process (orvik-session,
#           the tmux server, the dtach master), of the client and of the
#           window's own reading.
#   late attach: a session that has written the first 4 MiB of that log
#           and then its marker, attached to 20 times from a new 200x50
#           window; milliseconds from starting the client to seeing the
#           marker redrawn, 50th percentile (and the slowest). dtach keeps
#           no screen and is left out; "raw" is the floor: the window runs
#           a program that writes the log's last 50 lines and the marker.
#           "orvik-bytes" is orvik's own floor: the window runs a program
#           that writes the very bytes orvik's attach showed (its history
#           and screen), captured once, on a raw terminal.
#   echo:   1000 keys typed one at a time into an 80x24 window, each echoed
#           by the session's program (cat on a raw terminal) and timed from
#           typing to seeing it; 50th and 99th percentile.
#
# The window is bench/attach_drive, which reads everything shown as fast as
# it comes, as a terminal emulator would. Run by hand, not by CI:
#
#   cmake --preset bench && ninja -C build/bench orvik orvik-session vt_bench attach_drive
#   bench/attach_bench.sh [build/bench [BASE]]
#
# BASE, a folder with an earlier build's bin/orvik and
# bin/orvik-session, adds that build as "orvik-base", run
# side by side with the others.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
base=${2:-}
orvik=$build/bin/orvik
host=$build/bin/orvik-session
drive=$build/bench/attach_drive
vt_bench=$build/bench/vt_bench
for bin in "$orvik" "$host" "$drive" "$vt_bench"; do
  [ -x "$bin" ] || { echo "no $bin: build the bench preset first (see above)" >&2; exit 1; }
done
systems="raw orvik tmux dtach"
if [ -n "$base" ]; then
  for bin in "$base/bin/orvik" "$base/bin/orvik-session"; do
    [ -x "$bin" ] || { echo "no $bin" >&2; exit 1; }
  done
  systems="raw orvik orvik-base tmux dtach"
fi
for tool in tmux dtach; do
  command -v "$tool" >/dev/null || { echo "no $tool installed" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home TMUX_TMPDIR=$work ORVIK_CHANNEL=stable TERM=xterm-256color
mkdir -p "$HOME"
: >"$work/pids"
run=$HOME/.orvik/run
cleanup() {
  for lock in "$run"/*.lock; do
    [ -e "$lock" ] || continue
    pid=$(holder "$lock") && [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  done
  tmux -L attachbench kill-server >/dev/null 2>&1 || true
  # The sessions' programs, by the pids they wrote: a dtach master ends
  # with its program.
  [ -e "$work/pids" ] && while read -r pid; do kill -9 "$pid" 2>/dev/null || true; done <"$work/pids"
  rm -rf "$work"
}
trap cleanup EXIT

holder() {
  local ino
  ino=$(stat -c %i "$1")
  awk -v ino=":$ino" '$0 ~ ino" " || $0 ~ ino"$" { for (i = 1; i <= NF; i++) if ($i == "WRITE") { print $(i + 1); exit } }' /proc/locks
}

n=0
next_id() {  # sets id
  n=$((n + 1))
  id=$(printf 'attbench%04d' "$n" | tr '0189' 'abcd')
}

"$vt_bench" --write-log "$work/log"
bytes=$(stat -c %s "$work/log")
marker=BENCH_OUTPUT_DONE
# The marker is put together at run time, so that no command line shows it,
# on a cleared screen, so that tmux draws it whole.
show="echo \$\$ >>'$work/pids'; read x; cat '$work/log'; printf '\033[2J\033[H%s_%s\n' BENCH_OUTPUT DONE; exec sleep 30"
echoer="echo \$\$ >>'$work/pids'; stty raw -echo; exec cat"

# Each of these starts a session running the shell text $1 in a cols x rows
# terminal and sets client to the command that attaches to it.
orvik_session() {  # script cols rows
  next_id
  "$host" -id "$id" -cols "$2" -rows "$3" -- /bin/sh -c "$1"
  client=("$orvik" attach "$id")
}
orvik-base_session() {
  next_id
  "$base/bin/orvik-session" -id "$id" -cols "$2" -rows "$3" -- /bin/sh -c "$1"
  client=("$base/bin/orvik" attach "$id")
}
tmux_session() {
  next_id
  local name=s$id
  tmux -L attachbench -f /dev/null new-session -d -s "$name" -x "$2" -y "$3" /bin/sh -c "$1"
  tmux -L attachbench set -g status off >/dev/null
  client=(tmux -L attachbench attach -t "$name")
}
dtach_session() {
  next_id
  local sock=$work/$id.dtach
  dtach -n "$sock" -E -r none /bin/sh -c "$1"
  client=(dtach -a "$sock" -E -r none)
}
raw_session() {  # no session: the program runs in the window itself
  client=(/bin/sh -c "$1")
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# CPU seconds (user and system) a process has used so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f", ($12 + $13) / hz }' "/proc/$1/stat"; }
# The session's host: the parent of the program, once the program has
# written its pid (the line count was $1 before the session started).
host_of() {
  local i
  for i in $(seq 100); do
    [ "$(wc -l <"$work/pids")" -gt "$1" ] && break
    sleep 0.05
  done
  awk '{ print $4 }' "/proc/$(tail -n 1 "$work/pids")/stat"
}
# The CPU of a host once it has stopped using any (a virtual terminal may
# still be parsing what it forwarded).
settled_cpu_of() {
  local a b i
  a=$(cpu_of "$1")
  for i in $(seq 60); do
    sleep 0.3
    b=$(cpu_of "$1")
    [ "$a" = "$b" ] && break
    a=$b
  done
  echo "$a"
}

declare -A secs hcpu ccpu dcpu
echo "output: $((bytes / 1048576)) MiB of coloured log in a 200x50 window, median of 3 rounds"
for round in 1 2 3; do
  for sys in $systems; do
    lines=$(wc -l <"$work/pids")
    "${sys}_session" "$show" 200 50
    hostpid=
    [ "$sys" = raw ] || hostpid=$(host_of "$lines")
    before=0
    [ -z "$hostpid" ] || before=$(cpu_of "$hostpid")
    read -r t client_cpu drive_cpu < <("$drive" output 200 50 "$marker" -- "${client[@]}")
    after=0
    [ -z "$hostpid" ] || after=$(settled_cpu_of "$hostpid")
    secs[$sys]+="$t "
    hcpu[$sys]+="$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }') "
    ccpu[$sys]+="$client_cpu "
    dcpu[$sys]+="$drive_cpu "
  done
done
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
declare -A rate
printf '  %-14s %8s       %-9s  %5s %5s %5s  (CPU s per run)\n' "" "" "" host client window
for sys in $systems; do
  s=$(med "${secs[$sys]}")
  rate[$sys]=$(awk -v b="$bytes" -v s="$s" 'BEGIN { printf "%.1f", b / s / 1e6 }')
  printf '  %-14s %8s MB/s  (%s s)  %5s %5s %5s  (rounds: %s)\n' "$sys" "${rate[$sys]}" "$s" \
    "$(med "${hcpu[$sys]}")" "$(med "${ccpu[$sys]}")" "$(med "${dcpu[$sys]}")" "${secs[$sys]% }"
done
awk -v o="${rate[orvik]}" -v t="${rate[tmux]}" -v d="${rate[dtach]}" -v r="${rate[raw]}" 'BEGIN {
  printf "  orvik/tmux %.2fx (goal >= 1.5)   orvik/dtach %.2fx (goal >= 0.8)   orvik/raw pty %.2fx\n", o / t, o / d, o / r }'
if [ -n "$base" ]; then
  awk -v o="${rate[orvik-base]}" -v t="${rate[tmux]}" -v d="${rate[dtach]}" 'BEGIN {
    printf "  orvik-base/tmux %.2fx   orvik-base/dtach %.2fx\n", o / t, o / d }'
fi

head -c $((4 << 20)) "$work/log" >"$work/log4"
tail -n 50 "$work/log4" >"$work/tail4"
# A cut escape sequence ends at the ESC of the next one.
late="echo \$\$ >>'$work/pids'; cat '$work/log4'; printf '\033[0m\r\n%s_%s\n' BENCH_OUTPUT DONE; exec sleep 300"
echo "late attach: after 4 MiB of output in a 200x50 window, ms from starting the client to the redrawn marker"
for sys in $systems; do
  [ "$sys" = dtach ] && continue
  if [ "$sys" = raw ]; then
    client=(/bin/sh -c "cat '$work/tail4'; printf '\033[0m\r\n%s_%s\n' BENCH_OUTPUT DONE")
  else
    lines=$(wc -l <"$work/pids")
    "${sys}_session" "$late" 200 50
    settled_cpu_of "$(host_of "$lines")" >/dev/null
  fi
  times=
  for i in $(seq 20); do times+="$("$drive" attach 200 50 "$marker" -- "${client[@]}") "; done
  printf '  %-14s p50 %7s ms   max %7s ms\n' "$sys" "$(med "$times")" "$(echo "$times" | tr ' ' '\n' | grep . | sort -n | tail -n 1)"
  if [ "$sys" = orvik ]; then
    "$drive" capture 200 50 "$marker" "$work/shown4" -- "${client[@]}" >/dev/null
    client=(/bin/sh -c "stty raw -echo; cat '$work/shown4'")
    times=
    for i in $(seq 20); do times+="$("$drive" attach 200 50 "$marker" -- "${client[@]}") "; done
    printf '  %-14s p50 %7s ms   max %7s ms   (%s bytes)\n' orvik-bytes "$(med "$times")" \
      "$(echo "$times" | tr ' ' '\n' | grep . | sort -n | tail -n 1)" "$(stat -c %s "$work/shown4")"
  fi
done

echo "echo: 1000 keys in an 80x24 window, microseconds from typing to seeing"
for sys in $systems; do
  "${sys}_session" "$echoer" 80 24
  read -r p50 p99 < <("$drive" echo 80 24 1000 -- "${client[@]}")
  printf '  %-14s p50 %6s us   p99 %6s us\n' "$sys" "$p50" "$p99"
done
