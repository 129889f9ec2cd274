#!/usr/bin/env bash
# Runs token_handover_bench on a session bus of its own (it starts its own
# gnome-keyring there, in a temporary HOME):
#
#   bench/token_handover_bench.sh [build folder] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/test}
rounds=${2:-5}
exec dbus-run-session -- "$build/bench/token_handover_bench" "$rounds"
