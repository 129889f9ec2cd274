#!/usr/bin/env bash
# Each keystroke in the main window's command palette, from the key to the
# end of its repaint, with 200 workspaces and the 64 commands, beside a
# plain text field of the same window (the anchor), under Xvfb. Goal: no
# keystroke over 16 ms. Run by hand, pinned and one at a time:
#
#   cmake --preset bench && cmake --build build/bench --target palette_keys_bench
#   flock /work/bench.lock taskset -c 12-14 bench/palette_keys_bench.sh [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${PALETTE_KEYS_BENCH:-$here/build/bench/bench/palette_keys_bench}
[ -x "$bench" ] || { echo "no $bench: build palette_keys_bench in the bench preset" >&2; exit 1; }
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/bench/xvfb.sh"
start_xvfb
unset DBUS_SESSION_BUS_ADDRESS
export XDG_CONFIG_HOME=$HOME/.config
"$bench" "${1:-10}"
