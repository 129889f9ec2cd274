#!/usr/bin/env bash
# orvik pr ls answered from the last load, side by side with tmux ls on a
# server holding one window (goal: orvik pr ls at most 1.5 times tmux ls).
# Run by hand, not by CI:
#
#   cmake --preset bench && cmake --build --preset bench --target orvik orvikd pr_fake_github
#   bench/pr_ls_bench.sh [path/to/orvik] [path/to/pr_fake_github] [runs] [before]
#
# A real daemon in a temporary HOME reaches a fake GitHub (pr_fake_github:
# octo/tool with 30 open pull requests) through a fake gh that its login
# shell finds first. The project's origin is on the fake's host. The lists
# are loaded once before the timing; the script fails when the timed lists
# asked the forge anything. orvik daemon status runs beside them: the cost
# of any orvik command that asks the daemon. Whatever it started is stopped
# at the end. before, a folder holding orvik, orvikd and orvik-session of
# another build (an earlier commit, say), adds its rows to the same run:
# its daemon serves the same HOME after this one has stopped.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/bench/fake_github.sh"
. "$here/bench/round_order.sh"
orvik=${1:-$here/build/bench/bin/orvik}
fake=${2:-$here/build/bench/bench/pr_fake_github}
runs=${3:-200}
before=${4:-}
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the bench preset first" >&2; exit 1; }
[ -x "$(dirname "$orvik")/orvikd" ] || { echo "no orvikd beside $orvik: build the bench preset first" >&2; exit 1; }
[ -x "$fake" ] || { echo "no pr_fake_github at $fake: build the bench preset first" >&2; exit 1; }
for name in orvik orvikd orvik-session; do
  [ -z "$before" ] || [ -x "$before/$name" ] || { echo "no $before/$name" >&2; exit 1; }
done
for tool in hyperfine tmux git curl; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev TMUX_TMPDIR=$work
mkdir -p "$HOME" "$work/github"
fake_pid=""
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  [ -z "$before" ] || "$before/orvik" daemon kill >/dev/null 2>&1 || true
  tmux -L bench kill-server >/dev/null 2>&1 || true
  [ -z "$fake_pid" ] || { kill "$fake_pid" 2>/dev/null; wait "$fake_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

start_fake_github
tmux -L bench new-session -d -s bench

# One hyperfine run per build, each against its own daemon, with tmux ls
# in both: the lists are loaded once first, and the timed lists must not
# ask the forge anything.
measure() {  # $1 orvik, $2 prefix of the row names
  local o=$1 p=$2 asked asked_after
  "$o" daemon start >/dev/null
  "$o" pr ls --project tool --all >"$work/first"
  grep -q "^30 of 30 " "$work/first" || { echo "expected 30 open pull requests:" >&2; cat "$work/first" >&2; exit 1; }
  [ "$("$o" pr ls --project tool --all | wc -l)" -eq 32 ] || { echo "expected 30 rows" >&2; exit 1; }
  asked=$(grep -c '^call' "$work/gh.log" || true)
  # Rounds of 10 runs of every command, so that a change in the machine's
  # pace meets them all alike (round_order.sh); the medians pool the
  # rounds.
  rm -f "$work"/run.*.json
  for r in $(seq 1 $(( (runs + 9) / 10 ))); do
    round_order "$r" \
      -n "${p}orvik pr ls" "$o pr ls --project tool" \
      -n "${p}orvik pr ls --project <id>" "$o pr ls --project $id" \
      -n "${p}orvik pr ls --all" "$o pr ls --project tool --all" \
      -n "${p}orvik pr ls --all --json" "$o pr ls --project tool --all --json" \
      -n "${p}orvik daemon status" "$o daemon status" \
      -n "${p}tmux -L bench ls" "tmux -L bench ls"
    hyperfine --style none -N -w 3 -r 10 --export-json "$work/run.$r.json" "${round_args[@]}" >/dev/null
  done
  asked_after=$(grep -c '^call' "$work/gh.log" || true)
  if [ "$asked_after" -ne "$asked" ]; then
    echo "the timed lists asked the forge: $(( asked_after - asked )) gh runs" >&2
    exit 1
  fi
  awk -f "$here/bench/hyperfine_medians.awk" "$work"/run.*.json |
    awk -F'\t' '{ printf "%s\t%.3f\n", $1, $2 * 1000 }' >>"$work/medians"
  # The command's own CPU (user + system, mean of the rounds' means), which
  # a loaded machine stretches less than the wall time; the daemon's is not
  # in it.
  awk 'BEGIN { FS = "\"" }
       /"command":/ { name = $4; if (!(name in n)) order[++names] = name }
       /"user":/ { u = $3; gsub(/[:, ]/, "", u) }
       /"system":/ { v = $3; gsub(/[:, ]/, "", v); sum[name] += u + v; n[name]++ }
       END { for (i = 1; i <= names; i++) printf "%s\t%.3f\n", order[i], sum[order[i]] / n[order[i]] * 1000 }' \
    "$work"/run.*.json >>"$work/cpu"
  "$o" daemon kill >/dev/null
}
"$orvik" daemon kill >/dev/null
: >"$work/medians"
: >"$work/cpu"
measure "$orvik" ""
[ -z "$before" ] || measure "$before/orvik" "before: "

ms() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/medians"; }
cpu() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/cpu"; }
ratio() { awk -v a="$(ms "$1")" -v b="$(ms "$2")" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-36s %10s %10s\n' "median of $(( (runs + 9) / 10 * 10 )) runs" "ms" "CPU ms"
while IFS=$'\t' read -r name v; do printf '%-36s %10s %10s\n' "$name" "$v" "$(cpu "$name")"; done <"$work/medians"
echo
for p in "" ${before:+"before: "}; do
  printf '%-36s %10s\n' "${p}pr ls / tmux ls" "$(ratio "${p}orvik pr ls" "${p}tmux -L bench ls")"
  printf '%-36s %10s\n' "${p}pr ls --project <id> / tmux ls" "$(ratio "${p}orvik pr ls --project <id>" "${p}tmux -L bench ls")"
  printf '%-36s %10s\n' "${p}pr ls --all / tmux ls" "$(ratio "${p}orvik pr ls --all" "${p}tmux -L bench ls")"
  printf '%-36s %10s\n' "${p}pr ls / daemon status" "$(ratio "${p}orvik pr ls" "${p}orvik daemon status")"
done
echo "gh runs during the timed lists: 0"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
