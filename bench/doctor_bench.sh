#!/usr/bin/env bash
# orvik doctor beside one capture of the login shell's environment
# (`bash -lc env`), in the same temporary HOME, with the daemon running and
# with none. Run by hand, not by CI:
#
#   cmake --preset release && ninja -C build/release orvik orvikd orvik-session
#   bench/doctor_bench.sh [build/release] [runs] [before]
#
# orvik runs from a folder of its own with orvikd and orvik-session beside
# it, as an installation has it. before, a folder holding orvik, orvikd and
# orvik-session of another build (an earlier commit, say), adds its doctor
# to the same run, each with its own daemon. Goals: with no daemon at most 1.5 times one capture;
# with the daemon (which captures the environment again) at most 2.5 times.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/round_order.sh"
build=${1:-$here/build/release}
runs=${2:-30}
before=${3:-}
for bin in "$build/bin/orvik" "$build/bin/orvikd" "$build/bin/orvik-session"; do
  [ -x "$bin" ] || { echo "no $bin: build the release preset first (see above)" >&2; exit 1; }
done
for name in orvik orvikd orvik-session; do
  [ -z "$before" ] || [ -x "$before/$name" ] || { echo "no $before/$name" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "no hyperfine: run scripts/install-deps" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home ORVIK_CHANNEL=dev XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME" "$work/bin" "$work/before"
cp "$build/bin/orvik" "$build/bin/orvikd" "$build/bin/orvik-session" \
  "$work/bin/"
orvik=$work/bin/orvik
old=
if [ -n "$before" ]; then
  cp "$before/orvik" "$before/orvikd" "$before/orvik-session" "$work/before/"
  old=$work/before/orvik
fi
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  [ -z "$old" ] || "$old" daemon kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Rounds of 5 runs, the capture in each beside the doctors, so that a
# change in the machine's pace meets them all alike (round_order.sh); the
# medians pool the rounds. Both goals are set against the captures timed
# with no daemon.
rounds=$(( (runs + 4) / 5 ))
round() {  # $1 file prefix, then hyperfine's "-n name command" triples
  local json=$work/$1.$r.json
  shift
  round_order "$r" "$@"
  hyperfine --style none -N -i -w 2 -r 5 --export-json "$json" "${round_args[@]}" >/dev/null
}
for r in $(seq 1 "$rounds"); do
  down=(-n "bash -lc env" "bash -lc env" -n "orvik doctor (daemon down)" "$orvik doctor")
  [ -z "$old" ] || down+=(-n "before (daemon down)" "$old doctor")
  round down "${down[@]}"
  "$orvik" daemon start >/dev/null
  round up -n "orvik doctor (daemon up)" "$orvik doctor"
  "$orvik" daemon kill >/dev/null
  if [ -n "$old" ]; then
    "$old" daemon start >/dev/null
    round before -n "before (daemon up)" "$old doctor"
    "$old" daemon kill >/dev/null
  fi
done
for phase in down up before; do
  ls "$work/$phase".*.json >/dev/null 2>&1 || continue
  awk -f "$here/bench/hyperfine_medians.awk" "$work/$phase".*.json >>"$work/medians"
done

ms() { awk -F'\t' -v n="$1" '$1 == n { printf "%.1f", $2 * 1000 }' "$work/medians"; }
ratio() { awk -v a="$(ms "$1")" -v b="$(ms "$2")" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-30s %9s %8s %6s\n' "median of $(( rounds * 5 )) runs" "ms" "x bash" "goal"
printf '%-30s %9s\n' "bash -lc env" "$(ms "bash -lc env")"
printf '%-30s %9s %8s %6s\n' "orvik doctor (daemon down)" "$(ms "orvik doctor (daemon down)")" \
  "$(ratio "orvik doctor (daemon down)" "bash -lc env")" "1.5"
printf '%-30s %9s %8s %6s\n' "orvik doctor (daemon up)" "$(ms "orvik doctor (daemon up)")" \
  "$(ratio "orvik doctor (daemon up)" "bash -lc env")" "2.5"
if [ -n "$old" ]; then
  printf '%-30s %9s %8s\n' "before (daemon down)" "$(ms "before (daemon down)")" \
    "$(ratio "before (daemon down)" "bash -lc env")"
  printf '%-30s %9s %8s\n' "before (daemon up)" "$(ms "before (daemon up)")" \
    "$(ratio "before (daemon up)" "bash -lc env")"
fi
