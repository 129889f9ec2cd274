#!/usr/bin/env bash
# The agents' hook command, `orvik hook claude PreToolUse` with a typical
# payload, side by side with `git --version` in one run: with the daemon up
# (the event applied to a live session) and with it down (the event queued
# in the fallback file). p50 and p99 of <runs> process starts each, through
# hyperfine (its shell's own start subtracted). Run by hand, not by CI:
#
#   cmake --preset bench && ninja -C build/bench orvik hook_seed
#   bench/hook_bench.sh [build/bench] [runs]
#
# Goals: daemon down, p50 at most 3 times git's; daemon up, at most 6 times;
# p99 always under the hook's 100 ms bound.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
runs=${2:-300}
orvik=$build/bin/orvik
seed=$build/bench/hook_seed
for bin in "$orvik" "$seed"; do
  [ -x "$bin" ] || { echo "no $bin: build the bench preset first (see above)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "no hyperfine: run scripts/install-deps" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev XDG_DATA_HOME=$work/home/data
export ORVIK_SESSION=sbenchaaaaaa
state="$XDG_DATA_HOME/Corvane Dev"
mkdir -p "$HOME" "$state"
chmod 700 "$XDG_DATA_HOME" "$state"
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$seed" "$state/corvane.db" "$ORVIK_SESSION" "$HOME"
cat >"$work/payload.json" <<'JSON'
{"session_id":"3f2c1a9e-5b7d-4c11-9a2e-6d8f0b1c2e3a","transcript_path":"/home/u/.claude/projects/-home-u-src-shop/3f2c1a9e-5b7d-4c11-9a2e-6d8f0b1c2e3a.jsonl","cwd":"/home/u/src/shop","permission_mode":"default","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"npm test -- --watch=false","description":"Run the test suite"}}
JSON
hook="'$orvik' hook claude PreToolUse < '$work/payload.json'"

# measure <name> <command>: appends "name<TAB>p50 ms<TAB>p99 ms".
measure() {
  local json=$work/run.json
  hyperfine --style none -w 10 -r "$runs" --export-json "$json" -n "$1" "$2" >/dev/null
  python3 - "$json" "$1" >>"$work/results" <<'PY'
import json, sys
times = sorted(json.load(open(sys.argv[1]))["results"][0]["times"])
def pct(p):
    return times[min(len(times) - 1, int(round(p / 100 * (len(times) - 1))))] * 1000
print(f"{sys.argv[2]}\t{pct(50):.3f}\t{pct(99):.3f}")
PY
}

measure "git --version" "git --version"
"$orvik" daemon start >/dev/null
measure "orvik hook (daemon up)" "$hook"
queued=$(wc -l <"$state/hook-fallback.jsonl" 2>/dev/null || echo 0)
"$orvik" daemon kill >/dev/null
measure "orvik hook (daemon down)" "$hook"
measure "git --version (again)" "git --version"

col() { awk -F'\t' -v n="$1" -v c="$2" '$1 == n { print $c }' "$work/results"; }
printf '%-28s %10s %10s %8s\n' "$runs runs each" "p50 ms" "p99 ms" "p50/git"
git50=$(col "git --version" 2)
while IFS=$'\t' read -r name p50 p99; do
  printf '%-28s %10s %10s %8s\n' "$name" "$p50" "$p99" "$(awk -v a="$p50" -v b="$git50" 'BEGIN { printf "%.2f", a / b }')"
done <"$work/results"
echo "events queued while the daemon was up (the live road missed 50 ms): $queued"
