#!/usr/bin/env bash
# The application's pull-request list of a project with 300 open pull
# requests, loaded and painted, beside orvik pr ls --json over the same
# daemon in the same run (pr_list_bench; goal: at most 1.5 times). Run by
# hand, not by CI:
#
#   cmake --preset bench && cmake --build build/bench --target orvik orvikd orvik-session pr_fake_github pr_list_bench
#   flock /work/bench.lock taskset -c 12-14 bench/pr_list_bench.sh [build/bench]
#
# A real daemon in a temporary HOME reaches a fake GitHub (pr_fake_github:
# octo/tool with 300 open pull requests) through a fake gh that its login
# shell finds first; the project's origin is on the fake's host. The lists
# are loaded once before the timing, and the script fails when the forge
# was asked for the lists during it (the poller's asks for the
# workspaces' pull requests, which the app's event stream starts, are
# not lists). The view draws offscreen. Whatever it
# started is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/fake_github.sh"
build=${1:-$here/build/bench}
orvik=$build/bin/orvik
fake=$build/bench/pr_fake_github
drive=$build/bench/pr_list_bench
for f in "$orvik" "$(dirname "$orvik")/orvikd" "$fake" "$drive"; do
  [ -x "$f" ] || { echo "no $f: build the bench preset first" >&2; exit 1; }
done
command -v git >/dev/null || { echo "no git: run scripts/install-deps" >&2; exit 1; }

work=$(mktemp -d)
# The app's channel, so that the view and orvik share one daemon.
export HOME=$work/home SHELL=/bin/sh XDG_RUNTIME_DIR=$work/run
unset ORVIK_CHANNEL
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR"
mkdir -p "$work/github"
fake_pid=""
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  [ -z "$fake_pid" ] || { kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

start_fake_github 300

"$orvik" pr ls --project "$id" --all >"$work/first"
grep -q "^30 of 300 " "$work/first" || { echo "expected 30 of 300 open pull requests:" >&2; cat "$work/first" >&2; exit 1; }
asked=$(grep -c . "$work/github/lists.log" || true)

QT_QPA_PLATFORM=offscreen "$drive" "$orvik" "$id"

asked_after=$(grep -c . "$work/github/lists.log" || true)
if [ "$asked_after" -ne "$asked" ]; then
  echo "the timed lists asked the forge: $(( asked_after - asked )) times" >&2
  exit 1
fi
echo "lists asked of the forge during the timing: 0"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
