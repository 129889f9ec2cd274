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

"$fake" "$work/github" 300 &
fake_pid=$!
for _ in $(seq 1 600); do [ -s "$work/github/url" ] && break; sleep 0.05; done
[ -s "$work/github/url" ] || { echo "the fake GitHub did not start" >&2; exit 1; }
url=$(cat "$work/github/url")
host=${url#https://}

# The daemon runs gh from its captured login environment: the fake gh
# first on PATH, forwarding to the fake.
cat >"$HOME/.profile" <<PROFILE
export PATH="$work/github:\$PATH"
export FAKE_GH_URL="$url" FAKE_GH_CA="$work/github/ca.pem" FAKE_GH_LOG="$work/gh.log"
PROFILE
. "$HOME/.profile"

"$orvik" daemon start >/dev/null
"$orvik" forge set "$host" --method gh >/dev/null

repo=$work/tool
git init -q -b main "$repo"
git -C "$repo" -c user.email=b@b -c user.name=b commit -q --allow-empty -m init
git -C "$repo" remote add origin "$url/octo/tool.git"
"$orvik" project add "$repo" >/dev/null
id=$("$orvik" project ls --json | sed -n 's/.*"id": "\([a-z2-7]\{12\}\)".*/\1/p' | head -1)
[ -n "$id" ] || { echo "no project id in orvik project ls --json" >&2; exit 1; }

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
