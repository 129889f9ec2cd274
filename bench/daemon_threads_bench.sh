#!/usr/bin/env bash
# The threads of an idle daemon holding a few workspaces and sessions, and
# its wake-ups per second over a quiet interval. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik orvik-session
#   bench/daemon_threads_bench.sh [path/to/orvik] [path/to/orvik-session] [workspaces] [seconds]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/bin/orvik}
session=${2:-$here/build/release/bin/orvik-session}
count=${3:-3}
seconds=${4:-10}
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the release preset first" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=b \
  GIT_COMMITTER_EMAIL=b@example.com
mkdir -p "$HOME"
. "$here/bench/orvikd.sh"
cleanup() {
  stop_orvikd
  rm -rf "$work"
}
trap cleanup EXIT

git init -q -b main "$work/repo"
(cd "$work/repo" && echo one > a.txt && git add a.txt && git commit -qm one)

"$orvik" daemon --session-bin "$session" >"$work/daemon.out" 2>&1 &
daemon=$!
for _ in $(seq 600); do "$orvik" daemon status >/dev/null 2>&1 && break; sleep 0.1; done
"$orvik" project add "$work/repo" >/dev/null
for i in $(seq "$count"); do
  "$orvik" ws new --project repo "w$i" >/dev/null
  "$orvik" run -d --ws "repo/w$i" --role shell >/dev/null
done
sleep 3

switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
a=$(switches "$daemon")
sleep "$seconds"
b=$(switches "$daemon")
echo "idle daemon, $count workspaces with a session each: $(ls /proc/"$daemon"/task | wc -l) threads," \
  "$(awk -v a="$a" -v b="$b" -v s="$seconds" 'BEGIN { printf "%.1f", (b - a) / s }') wake-ups/s"
