#!/usr/bin/env bash
# The daemon with 1,000 sessions, side by side with a tmux server holding
# 1,000 windows and another holding 1,000 sessions. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik orvikd orvik-session
#   bench/scale_bench.sh [path/to/orvik] [path/to/orvik-session] [sessions] ["workspaces ..."] [ls runs]
#
# Each shape (default "10 1": the sessions spread over ten workspaces, then
# all of them in one, whose layout has a tab for each) runs with a daemon and
# tmux servers of its own, one after the other, and prints its tables.
# Sessions (default 1000, `sleep infinity` each, spread over the shape's
# workspaces) are created one after another with `orvik run -d`
# and windows with `tmux new-window -d`; the time of each hundred is set
# beside the first hundred's (goal: the last within 1.2 times the first).
# Then orvikd's resident memory (goal: under 100 MB) beside the tmux
# server's, `orvik ls` beside `tmux ls` of the server with 1,000 sessions
# of a window each (a row per session, as orvik ls prints; goal: orvik ls
# at most that), and beside `tmux ls` (one row) and `tmux list-windows -a`
# of the server with one session of 1,000 windows (hyperfine, median),
# and the kills one by one in creation order (`orvik kill --close`,
# `tmux kill-window`), the first hundred beside the last. orvikd's own CPU time per hundred is
# shown beside the wall times, which a loaded machine blurs. Every session
# is a real orvik-session host and a real process; one command runs at a
# time, so the load stays that of one client. Everything runs in a
# temporary HOME and is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/bin/orvik}
session_bin=${2:-$here/build/release/bin/orvik-session}
count=${3:-1000}
shapes=${4:-10 1}
runs=${5:-50}
batch=100
for bin in "$orvik" "$session_bin"; do
  [ -x "$bin" ] || { echo "no $bin: build the release preset first" >&2; exit 1; }
done
for tool in hyperfine tmux git; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps" >&2; exit 1; }
done
[ $(( count % batch )) -eq 0 ] && [ "$count" -ge $(( 2 * batch )) ] ||
  { echo "sessions must be a multiple of $batch, at least $(( 2 * batch ))" >&2; exit 1; }

top=$(mktemp -d /tmp/scalebench.XXXXXX)
work=$top
tmux_socket=scalebench-$$
tmux_sessions=scalebench-sessions-$$
. "$here/bench/orvikd.sh"
# Stops what the current shape started, in its own folder.
stop_shape() {
  set +e
  stop_orvikd
  tmux -L "$tmux_socket" kill-server >/dev/null 2>&1
  tmux -L "$tmux_sessions" kill-server >/dev/null 2>&1
  # Whatever host is left (a daemon that failed) names our run folder.
  for cmdline in /proc/[0-9]*/cmdline; do
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -qF -- "$work/"; then
      pid=${cmdline#/proc/}
      kill -KILL "${pid%/cmdline}" 2>/dev/null
    fi
  done
  set -e
}
cleanup() {
  stop_shape
  rm -rf "$top"
}
trap cleanup EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
rss_kb() { awk '/^VmRSS/ { print $2 }' /proc/"$1"/status; }
# The CPU time a process has used, in ms (user and system; the fields
# after the command's name, which holds no blank here).
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{ print int(($14 + $15) * 1000 / hz) }' /proc/"$1"/stat; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
table() {  # file what
  printf '%-26s %10s %10s %14s\n' "$2, per $batch" "orvik ms" "tmux ms" "orvikd cpu ms"
  while IFS=$'\t' read -r b o t d; do
    printf '%-26s %10d %10d %14d\n' "$(( (b - 1) * batch + 1 ))-$(( b * batch ))" "$o" "$t" "$d"
  done <"$1"
  local first last
  first=$(head -n 1 "$1") last=$(tail -n 1 "$1")
  printf '%-26s %10s %10s %14s\n' "last / first hundred" "$(ratio "$(cut -f2 <<<"$last")" "$(cut -f2 <<<"$first")")" \
    "$(ratio "$(cut -f3 <<<"$last")" "$(cut -f3 <<<"$first")")" "$(ratio "$(cut -f4 <<<"$last")" "$(cut -f4 <<<"$first")")"
  printf '%-26s %10.1f %10.1f %14.1f\n' "total s" "$(awk -F'\t' '{ n += $2 } END { print n / 1000 }' "$1")" \
    "$(awk -F'\t' '{ n += $3 } END { print n / 1000 }' "$1")" "$(awk -F'\t' '{ n += $4 } END { print n / 1000 }' "$1")"
  echo
}

# One shape: a daemon of its own in a folder of its own with sessions spread
# over $1 workspaces, beside tmux servers of their own.
shape() {
  local workspaces=$1
  work=$top/shape-$workspaces
  export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev TMUX_TMPDIR=$work
  export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  start_orvikd "$work/daemon.out"
  daemon_pid=$("$orvik" daemon status | sed -n 's/.*, pid \([0-9]*\),.*/\1/p')
  [ -n "$daemon_pid" ] || { echo "no orvikd pid in: $("$orvik" daemon status)" >&2; exit 1; }

  for p in $(seq 1 "$workspaces"); do add_project "p$p"; done
  rss_empty=$(rss_kb "$daemon_pid")

  # The session's own window holds it until the timed ones are there.
  tmux -L "$tmux_socket" new-session -d -s bench -x 80 -y 24 sleep infinity
  placeholder=$(tmux -L "$tmux_socket" list-windows -t bench -F '#{window_id}')
  tmux_rss_one=$(rss_kb "$(tmux -L "$tmux_socket" display-message -p '#{pid}')")

  # Creation, a hundred at a time: "<batch>\t<orvik ms>\t<tmux ms>".
  : >"$work/ids"
  : >"$work/windows"
  : >"$work/create"
  for b in $(seq 1 $(( count / batch ))); do
    start=$(now_ms) cpu=$(cpu_ms "$daemon_pid")
    for i in $(seq 1 $batch); do
      n=$(( (b - 1) * batch + i ))
      "$orvik" run -d --ws "p$(( n % workspaces + 1 ))/checkout" -- sleep infinity >>"$work/ids"
    done
    orvik_ms=$(( $(now_ms) - start )) daemon_ms=$(( $(cpu_ms "$daemon_pid") - cpu ))
    start=$(now_ms)
    for i in $(seq 1 $batch); do
      tmux -L "$tmux_socket" new-window -d -t bench -P -F '#{window_id}' sleep infinity >>"$work/windows"
    done
    tmux_ms=$(( $(now_ms) - start ))
    printf '%d\t%d\t%d\t%d\n' "$b" "$orvik_ms" "$tmux_ms" "$daemon_ms" >>"$work/create"
  done
  tmux -L "$tmux_socket" kill-window -t "$placeholder"
  [ "$(wc -l <"$work/ids")" -eq "$count" ] || { echo "expected $count session ids" >&2; exit 1; }
  [ "$("$orvik" ls | tail -n +2 | wc -l)" -eq "$count" ] || { echo "expected $count sessions listed" >&2; exit 1; }
  [ "$(tmux -L "$tmux_socket" list-windows -a | wc -l)" -eq "$count" ] || { echo "expected $count windows" >&2; exit 1; }

  # The server of sessions, for ls rows like orvik's.
  for n in $(seq 1 "$count"); do
    tmux -L "$tmux_sessions" new-session -d -s "s$n" -x 80 -y 24 sleep infinity
  done
  [ "$(tmux -L "$tmux_sessions" ls | wc -l)" -eq "$count" ] || { echo "expected $count tmux sessions" >&2; exit 1; }

  rss_full=$(rss_kb "$daemon_pid")
  tmux_rss_full=$(rss_kb "$(tmux -L "$tmux_socket" display-message -p '#{pid}')")

  hyperfine --style none -N -w 5 -r "$runs" --export-json "$work/ls.json" \
    -n "orvik ls" "$orvik ls" \
    -n "tmux ls, $count sessions" "tmux -L $tmux_sessions ls" \
    -n "tmux ls" "tmux -L $tmux_socket ls" \
    -n "tmux list-windows -a" "tmux -L $tmux_socket list-windows -a" >/dev/null
  # The daemon trims its heap a second after a large answer or a close.
  sleep 2
  rss_listed=$(rss_kb "$daemon_pid")
  awk -f "$here/bench/hyperfine_medians.awk" "$work/ls.json" |
    awk -F'\t' '{ printf "%s\t%.3f\n", $1, $2 * 1000 }' >"$work/medians"
  ms() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/medians"; }

  # Kills in creation order, a hundred at a time: the first hundred go with
  # every session there, the last with a hundred left.
  : >"$work/kill"
  for b in $(seq 1 $(( count / batch ))); do
    sed -n "$(( (b - 1) * batch + 1 )),$(( b * batch ))p" "$work/ids" >"$work/batch.ids"
    sed -n "$(( (b - 1) * batch + 1 )),$(( b * batch ))p" "$work/windows" >"$work/batch.windows"
    start=$(now_ms) cpu=$(cpu_ms "$daemon_pid")
    while read -r id; do "$orvik" kill --close "$id" >/dev/null; done <"$work/batch.ids"
    orvik_ms=$(( $(now_ms) - start )) daemon_ms=$(( $(cpu_ms "$daemon_pid") - cpu ))
    start=$(now_ms)
    while read -r w; do tmux -L "$tmux_socket" kill-window -t "$w"; done <"$work/batch.windows"
    tmux_ms=$(( $(now_ms) - start ))
    printf '%d\t%d\t%d\t%d\n' "$b" "$orvik_ms" "$tmux_ms" "$daemon_ms" >>"$work/kill"
  done
  [ "$("$orvik" ls -a | tail -n +2 | wc -l)" -eq 0 ] || { echo "sessions left after the kills" >&2; exit 1; }
  sleep 2
  rss_after=$(rss_kb "$daemon_pid")
  tmux -L "$tmux_sessions" kill-server

  echo "$count sessions in $workspaces workspaces; tmux: $count windows in one session (ls: also $count sessions of a window)"
  echo
  table "$work/create" "creation"
  table "$work/kill" "kill"
  printf '%-26s %10s %10s\n' "resident memory" "orvikd MB" "tmux MB"
  printf '%-26s %10.1f %10.1f\n' "no session (tmux: one)" "$(awk -v k="$rss_empty" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$tmux_rss_one" 'BEGIN { print k / 1024 }')"
  printf '%-26s %10.1f %10.1f\n' "$count sessions" "$(awk -v k="$rss_full" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$tmux_rss_full" 'BEGIN { print k / 1024 }')"
  printf '%-26s %10.1f\n' "after the lists" "$(awk -v k="$rss_listed" 'BEGIN { print k / 1024 }')"
  printf '%-26s %10.1f\n' "after the kills" "$(awk -v k="$rss_after" 'BEGIN { print k / 1024 }')"
  printf '%-26s %10.1f %10.1f\n' "KB per session" "$(awk -v a="$rss_full" -v b="$rss_empty" -v n="$count" 'BEGIN { print (a - b) / n }')" \
    "$(awk -v a="$tmux_rss_full" -v b="$tmux_rss_one" -v n="$count" 'BEGIN { print (a - b) / n }')"
  echo
  printf '%-26s %10s\n' "median of $runs runs" "ms"
  while IFS=$'\t' read -r name v; do printf '%-26s %10s\n' "$name" "$v"; done <"$work/medians"
  printf '%-26s %10s\n' "orvik ls / tmux ls, rows" "$(ratio "$(ms "orvik ls")" "$(ms "tmux ls, $count sessions")")"
  printf '%-26s %10s\n' "orvik ls / tmux ls" "$(ratio "$(ms "orvik ls")" "$(ms "tmux ls")")"
  printf '%-26s %10s\n' "orvik ls / list-windows -a" "$(ratio "$(ms "orvik ls")" "$(ms "tmux list-windows -a")")"
  stop_shape
  echo
}

for w in $shapes; do shape "$w"; done
printf '%-26s %s\n' "load average (1, 5, 15 min)" "$(cut -d' ' -f1-3 /proc/loadavg)"
