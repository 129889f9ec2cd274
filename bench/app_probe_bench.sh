#!/usr/bin/env bash
# How long the app takes from its start to the daemon's state in its mirror,
# side by side with what a script needs for the same state: corvane-probe
# (launcher, connection, Hello, Subscribe, snapshot applied to the mirror)
# against `orvik daemon start --json` followed by `orvik ls --json` (goal:
# the probe at most 1.3 times the pair), with a daemon holding 50 sessions
# and 200 workspaces. Also prints the probe's threads once it has its
# snapshot. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik orvik-session corvane-probe
#   bench/app_probe_bench.sh [bin folder] [rounds]
#
# Rounds alternate which side runs first. Everything runs in a temporary
# HOME and is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build/release/bin}
rounds=${2:-30}
orvik=${ORVIK:-$bin/orvik}
session_bin=${ORVIK_SESSION:-$bin/orvik-session}
probe=${PROBE:-$bin/corvane-probe}
for b in "$orvik" "$session_bin" "$probe"; do
  [ -x "$b" ] || { echo "no $b: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh
unset ORVIK_CHANNEL
mkdir -p "$HOME"
cleanup() {
  for id in $("$orvik" ls 2>/dev/null | awk 'NR > 1 { print $1 }'); do
    "$orvik" kill --force --close "$id" >/dev/null 2>&1 || true
  done
  "$orvik" daemon kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$orvik" daemon --session-bin "$session_bin" --idle-timeout 0 >/dev/null 2>&1 &
until "$orvik" daemon status >/dev/null 2>&1; do sleep 0.05; done

# 200 projects, each with its checkout: 200 workspaces.
for p in $(seq 1 200); do
  repo=$work/repos/p$p
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
  "$orvik" project add "$repo" >/dev/null
done
for s in $(seq 1 50); do
  "$orvik" run -d --ws "p$s/checkout" -- sleep 100000 >/dev/null
done
[ "$("$orvik" ls | tail -n +2 | wc -l)" -eq 50 ] || { echo "expected 50 sessions" >&2; exit 1; }

now_us() { echo $(( $(date +%s%N) / 1000 )); }

threads=0
probe_once() {
  local t0 t1
  t0=$(now_us)
  coproc PROBE { exec "$probe" --mirror --orvik "$orvik"; }
  # The mirror's counts follow the snapshot once it is applied.
  grep -m1 -q '"mirror"' <&"${PROBE[0]}"
  t1=$(now_us)
  threads=$(ls "/proc/$PROBE_PID/task" | wc -l)
  kill "$PROBE_PID"
  wait "$PROBE_PID" 2>/dev/null || true
  echo $(( t1 - t0 )) >>"$work/probe"
}
# The probe's own start alone: loading and relocating its shared libraries
# (Qt, gRPC, protobuf, abseil, ICU), which the static orvik does not pay.
start_once() {
  local t0 t1
  t0=$(now_us)
  "$probe" --help >/dev/null
  t1=$(now_us)
  echo $(( t1 - t0 )) >>"$work/start"
}
pair_once() {
  local t0 t1
  t0=$(now_us)
  "$orvik" daemon start --json >/dev/null
  "$orvik" ls --json >/dev/null
  t1=$(now_us)
  echo $(( t1 - t0 )) >>"$work/pair"
}

probe_once; pair_once  # warm-up, not counted
: >"$work/probe"
: >"$work/pair"
: >"$work/start"
for r in $(seq 1 "$rounds"); do
  if (( r % 2 )); then probe_once; pair_once; else pair_once; probe_once; fi
  start_once
done

median() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'; }
p=$(median "$work/probe")
q=$(median "$work/pair")
printf '%-44s %10s\n' "median of $rounds rounds" "ms"
printf '%-44s %10s\n' "corvane-probe start to snapshot in mirror" "$p"
printf '%-44s %10s\n' "orvik daemon start --json + orvik ls --json" "$q"
printf '%-44s %10s\n' "probe / pair (goal: at most 1.30)" "$(awk -v a="$p" -v b="$q" 'BEGIN { printf "%.2f", a / b }')"
printf '%-44s %10s\n' "corvane-probe --help (its start alone)" "$(median "$work/start")"
printf '%-44s %10s\n' "probe threads after its snapshot" "$threads"
