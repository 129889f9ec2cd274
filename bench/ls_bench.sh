#!/usr/bin/env bash
# orvik ls with 50 sessions in 20 workspaces, side by side with tmux ls on
# a server holding 50 windows (goal: orvik ls at most 1.5 times tmux ls).
# Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik orvik-session
#   bench/ls_bench.sh [path/to/orvik] [path/to/orvik-session] [runs]
#
# The daemon answers a list from what it holds: git goes through a wrapper
# that logs its calls. The diff poller measures every workspace with a live
# session on its own tick, so the calls while the lists run are set beside
# those of an equally long idle wait after them; the script fails when the
# lists made clearly more. Everything runs in a temporary HOME and is
# stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/bin/orvik}
session_bin=${2:-$here/build/release/bin/orvik-session}
runs=${3:-200}
for bin in "$orvik" "$session_bin"; do
  [ -x "$bin" ] || { echo "no $bin: build the release preset first" >&2; exit 1; }
done
for tool in hyperfine tmux git; do
  command -v "$tool" >/dev/null || { echo "no $tool: run scripts/install-deps" >&2; exit 1; }
done

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev TMUX_TMPDIR=$work
mkdir -p "$HOME" "$work/bin"
. "$here/bench/orvikd.sh"
cleanup() {
  stop_orvikd
  tmux -L lsbench kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# git, logged: the daemon finds this one first on its PATH.
real_git=$(command -v git)
cat >"$work/bin/git" <<WRAP
#!/bin/sh
echo "\$*" >>"$work/git.log"
exec "$real_git" "\$@"
WRAP
chmod +x "$work/bin/git"
export PATH=$work/bin:$PATH

start_orvikd

for p in $(seq 1 20); do add_project "p$p"; done
for s in $(seq 0 49); do
  "$orvik" run -d --ws "p$(( s % 20 + 1 ))/checkout" -- sleep 100000 >/dev/null
done
[ "$("$orvik" ls | tail -n +2 | wc -l)" -eq 50 ] || { echo "expected 50 sessions" >&2; exit 1; }

tmux -L lsbench new-session -d -s bench
for w in $(seq 2 50); do tmux -L lsbench new-window -d -t bench; done
[ "$(tmux -L lsbench list-windows -a | wc -l)" -eq 50 ] || { echo "expected 50 windows" >&2; exit 1; }

: >"$work/git.log"
started=$(date +%s)
hyperfine --style none -N -w 20 -r "$runs" --export-json "$work/run.json" \
  -n "orvik ls" "$orvik ls" \
  -n "orvik ls --json" "$orvik ls --json" \
  -n "tmux ls" "tmux -L lsbench ls" \
  -n "tmux list-windows -a" "tmux -L lsbench list-windows -a" >/dev/null
listing=$(( $(date +%s) - started ))
during=$(wc -l <"$work/git.log")
: >"$work/git.log"
sleep "$listing"
idle=$(wc -l <"$work/git.log")
if [ "$during" -gt $(( 2 * idle + 50 )) ]; then
  echo "the daemon ran git while listing: $during calls in ${listing} s, $idle idle" >&2
  exit 1
fi

awk -f "$here/bench/hyperfine_medians.awk" "$work/run.json" |
  awk -F'\t' '{ printf "%s\t%.3f\n", $1, $2 * 1000 }' >"$work/medians"
ms() { awk -F'\t' -v n="$1" '$1 == n { print $2 }' "$work/medians"; }

printf '%-28s %10s\n' "median of $runs runs" "ms"
while IFS=$'\t' read -r name v; do printf '%-28s %10s\n' "$name" "$v"; done <"$work/medians"
echo
printf '%-28s %10s\n' "orvik ls / tmux ls" "$(awk -v a="$(ms "orvik ls")" -v b="$(ms "tmux ls")" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s %10s\n' "orvik ls / list-windows -a" \
  "$(awk -v a="$(ms "orvik ls")" -v b="$(ms "tmux list-windows -a")" 'BEGIN { printf "%.2f", a / b }')"
echo "git calls in ${listing} s of lists: $during (the diff poller; $idle in as long idle)"
