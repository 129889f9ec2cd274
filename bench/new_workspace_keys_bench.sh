#!/usr/bin/env bash
# Each keystroke in the new-workspace sheet's branch picker, from the key to
# the end of its repaint, with 2,000 branches, beside the branch list's own
# filtering alone (the anchor), under Xvfb. Goal: no keystroke over 16 ms.
# Run by hand, pinned and one at a time:
#
#   cmake --preset bench && cmake --build build/bench --target new_workspace_keys_bench
#   flock /work/bench.lock taskset -c 12-14 bench/new_workspace_keys_bench.sh [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bench=${NEW_WORKSPACE_KEYS_BENCH:-$here/build/bench/bench/new_workspace_keys_bench}
[ -x "$bench" ] || { echo "no $bench: build new_workspace_keys_bench in the bench preset" >&2; exit 1; }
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
