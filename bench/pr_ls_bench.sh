#!/usr/bin/env bash
# orvik pr ls answered from the last load, side by side with tmux ls on a
# server holding one window (goal: orvik pr ls at most 1.5 times tmux ls).
# Run by hand, not by CI:
#
#   cmake --preset bench && cmake --build --preset bench --target orvik orvikd pr_fake_github
#   bench/pr_ls_bench.sh [path/to/orvik] [path/to/pr_fake_github] [runs]
#
# A real daemon in a temporary HOME reaches a fake GitHub (pr_fake_github:
# octo/tool with 30 open pull requests) through a fake gh that its login
# shell finds first. The project's origin is on the fake's host. The lists
# are loaded once before the timing; the script fails when the timed lists
# asked the forge anything. orvik daemon status runs beside them: the cost
# of any orvik command that asks the daemon. Whatever it started is stopped
# at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/bench/core/cmd/orvik/orvik}
fake=${2:-$here/build/bench/bench/pr_fake_github}
runs=${3:-200}
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the bench preset first" >&2; exit 1; }
[ -x "$(dirname "$orvik")/orvikd" ] || { echo "no orvikd beside $orvik: build the bench preset first" >&2; exit 1; }
[ -x "$fake" ] || { echo "no pr_fake_github at $fake: build the bench preset first" >&2; exit 1; }
for tool in hyperfine tmux git curl; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev TMUX_TMPDIR=$work
mkdir -p "$HOME" "$work/github"
fake_pid=""
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  tmux -L bench kill-server >/dev/null 2>&1 || true
  [ -z "$fake_pid" ] || { kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"$fake" "$work/github" &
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

"$orvik" pr ls --project tool --all >"$work/first"
grep -q "^30 of 30 " "$work/first" || { echo "expected 30 open pull requests:" >&2; cat "$work/first" >&2; exit 1; }
[ "$("$orvik" pr ls --project tool --all | wc -l)" -eq 32 ] || { echo "expected 30 rows" >&2; exit 1; }

tmux -L bench new-session -d -s bench

asked=$(grep -c '^call' "$work/gh.log" || true)
hyperfine --style none -N -w 20 -r "$runs" --export-json "$work/run.json" \
  -n "orvik pr ls" "$orvik pr ls --project tool" \
  -n "orvik pr ls --all" "$orvik pr ls --project tool --all" \
  -n "orvik pr ls --all --json" "$orvik pr ls --project tool --all --json" \
  -n "orvik daemon status" "$orvik daemon status" \
  -n "tmux -L bench ls" "tmux -L bench ls" >/dev/null
asked_after=$(grep -c '^call' "$work/gh.log" || true)
if [ "$asked_after" -ne "$asked" ]; then
  echo "the timed lists asked the forge: $(( asked_after - asked )) gh runs" >&2
  exit 1
fi

awk -f "$here/bench/hyperfine_medians.awk" "$work/run.json" |
  awk -F'\t' '{ printf "%s\t%.3f\n", $1, $2 * 1000 }' >"$work/medians"
ms() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/medians"; }
ratio() { awk -v a="$(ms "$1")" -v b="$(ms "$2")" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-28s %10s\n' "median of $runs runs" "ms"
while IFS=$'\t' read -r name v; do printf '%-28s %10s\n' "$name" "$v"; done <"$work/medians"
echo
printf '%-28s %10s\n' "pr ls / tmux ls" "$(ratio "orvik pr ls" "tmux -L bench ls")"
printf '%-28s %10s\n' "pr ls --all / tmux ls" "$(ratio "orvik pr ls --all" "tmux -L bench ls")"
printf '%-28s %10s\n' "pr ls / daemon status" "$(ratio "orvik pr ls" "orvik daemon status")"
echo "gh runs during the timed lists: 0 ($asked before, for the first load)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
