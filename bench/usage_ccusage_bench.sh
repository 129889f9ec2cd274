#!/usr/bin/env bash
# orvik's usage report beside ccusage on the same generated Claude Code
# transcripts, in one run (goal: at least 5 times ccusage's bytes per
# second), and the two compared model by model: input, output, cache-read
# and cache-write tokens equal, cost equal to a millionth of a dollar.
# Run by hand, not by CI (it installs ccusage from npm):
#
#   cmake --preset bench && ninja -C build/bench orvik orvik-session usage_seed
#   bench/usage_ccusage_bench.sh [build folder] [megabytes, default 1024]
#
# ccusage 20.0.24 (pinned: later versions lack the Linux binary here) is
# installed into the temporary folder, never into the tree. The corpus is
# 64 transcripts of lines from 1 KB to 3 MB, some of 9 MiB (over the 8 MiB
# line limit; they carry no usage). Models and token counts stay clear of
# what the two tools treat apart by design: no long-prompt tier, no
# one-hour cache split, no web search, no duplicate with differing counts.
# orvik's side is a cold `orvik usage import` then `orvik usage --json`
# for the corpus's days; ccusage's is `ccusage claude daily` and `ccusage
# codex daily` (no Codex files) with --offline --json -z UTC.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
megabytes=${2:-1024}
orvik=$build/core/cmd/orvik/orvik
session_bin=$build/core/cmd/orvik-session/orvik-session
seed=$build/bench/usage_seed
for bin in "$orvik" "$session_bin" "$seed"; do
  [ -x "$bin" ] || { echo "no $bin: build the bench preset first (see above)" >&2; exit 1; }
done
command -v npm >/dev/null || { echo "no npm" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev XDG_DATA_HOME=$work/home/data TZ=UTC
export CLAUDE_CONFIG_DIR=$HOME/.claude CODEX_HOME=$HOME/.codex
state="$XDG_DATA_HOME/Corvane Dev"
mkdir -p "$HOME/.config/corvane" "$state" "$CLAUDE_CONFIG_DIR/projects" "$CODEX_HOME/sessions" "$work/npm"
chmod 700 "$XDG_DATA_HOME" "$state"
# The built-in prices only: no download during the run.
printf '[pricing]\nauto_update = false\n' >"$HOME/.config/corvane/config.toml"
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "installing ccusage 20.0.24 into $work/npm" >&2
npm install --silent --no-audit --no-fund --prefix "$work/npm" ccusage@20.0.24 >&2
ccusage=(npx --prefix "$work/npm" --no-install ccusage)
"${ccusage[@]}" --version >/dev/null
# What every ccusage run pays before reading anything: npx and the start.
v0=$(date +%s.%N)
"${ccusage[@]}" --version >/dev/null
v1=$(date +%s.%N)

echo "generating about $megabytes MB of transcripts" >&2
python3 - "$CLAUDE_CONFIG_DIR/projects/-src-bench" "$megabytes" >"$work/ids" <<'PY'
import datetime, json, os, sys

folder, megabytes = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
files = 64
per_file = (megabytes << 20) // files
models = ["claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"]
start = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
start -= datetime.timedelta(days=14)
text = "x" * 800
for f in range(files):
    sid = f"{f:08x}-0000-4000-8000-{f:012x}"
    print(sid)
    with open(f"{folder}/{sid}.jsonl", "w") as out:
        written, i = 0, 0
        while written < per_file:
            tool = 3 << 20 if i % 97 == 96 else 200000 if i % 13 == 12 else 1000 + (i % 7) * 900
            if i % 1009 == 1008:
                tool = 9 << 20
            at = start + datetime.timedelta(days=(f + i // 50) % 14, seconds=i)
            stamp = at.strftime("%Y-%m-%dT%H:%M:%S.000Z")
            user = {"type": "user", "sessionId": sid, "cwd": "/src/bench", "timestamp": stamp, "version": "2.1.0",
                    "message": {"role": "user", "content": [{"type": "tool_result", "content": "y" * tool}]}}
            usage = {"input_tokens": 3 + i % 50, "output_tokens": 100 + (i * 7) % 900,
                     "cache_read_input_tokens": 10000 + (i * 131) % 90000,
                     "cache_creation_input_tokens": (i * 37) % 5000}
            reply = {"type": "assistant", "sessionId": sid, "cwd": "/src/bench", "timestamp": stamp,
                     "version": "2.1.0", "requestId": f"req_{f}_{i}",
                     "message": {"id": f"msg_{f}_{i}", "model": models[(f + i) % 3], "role": "assistant",
                                 "content": [{"type": "text", "text": text}], "usage": usage}}
            block = json.dumps(user, separators=(",", ":")) + "\n" + json.dumps(reply, separators=(",", ":")) + "\n"
            out.write(block)
            written += len(block)
            i += 1
PY
bytes=$(du -cb "$CLAUDE_CONFIG_DIR/projects" | tail -1 | cut -f1)
period=$(python3 -c 'import datetime as d; s=d.datetime.now(d.timezone.utc).date()-d.timedelta(days=14); print(f"{s}..{s+d.timedelta(days=13)}")')
mapfile -t ids <"$work/ids"
"$seed" "$state/corvane.db" /src/bench "${ids[@]}"

# Both sides start with the corpus in the page cache.
cat "$CLAUDE_CONFIG_DIR"/projects/*/*.jsonl >/dev/null

"$orvik" daemon --session-bin "$session_bin" --idle-timeout 0 >"$work/daemon.out" 2>&1 & disown
for _ in $(seq 600); do "$orvik" daemon status >/dev/null 2>&1 && break; sleep 0.1; done
pid=$(cat "$HOME/.orvik-dev/run/orvikd.lock")

now() { date +%s.%N; }
t0=$(now)
"$orvik" usage import --json >"$work/import1.json"
t1=$(now)
"$orvik" usage --json --period "$period" >"$work/orvik.json"
t2=$(now)
rchar0=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
"$orvik" usage import --json >"$work/import2.json"
rchar1=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")

t3=$(now)
"${ccusage[@]}" claude daily --offline --json --breakdown -z UTC >"$work/ccusage.json"
t4=$(now)
"${ccusage[@]}" codex daily --offline --json -z UTC >"$work/ccusage-codex.json"
t5=$(now)

python3 - "$work" "$bytes" "$t0" "$t1" "$t2" "$t3" "$t4" "$t5" "$((rchar1 - rchar0))" "$rss" "$v0" "$v1" <<'PY'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
t0, t1, t2, t3, t4, t5 = map(float, sys.argv[3:9])
reread, rss = int(sys.argv[9]), int(sys.argv[10])
v0, v1 = map(float, sys.argv[11:13])
imp1, imp2 = json.load(open(f"{work}/import1.json")), json.load(open(f"{work}/import2.json"))
ours_s, theirs_s = t2 - t0, t5 - t3
print(f"corpus                       {size / 1e6:.0f} MB in 64 transcripts")
print(f"orvik usage import (cold)    {t1 - t0:.2f} s, {imp1.get('files', 0)} files, {imp1.get('responses', 0)} responses")
print(f"orvik usage --json           {t2 - t1:.3f} s")
print(f"orvik total                  {ours_s:.2f} s, {size / ours_s / 1e6:.1f} MB/s")
print(f"ccusage claude daily         {t4 - t3:.2f} s")
print(f"ccusage codex daily          {t5 - t4:.2f} s")
print(f"npx ccusage --version        {v1 - v0:.2f} s (paid by each run)")
print(f"ccusage total                {theirs_s:.2f} s, {size / theirs_s / 1e6:.1f} MB/s")
print(f"speed ratio                  {theirs_s / ours_s:.2f} (goal: at least 5)")
print(f"second import                {imp2.get('files', 0)} files, {imp2.get('responses', 0)} responses, "
      f"the daemon read {reread} bytes (socket and store; the corpus is {size})")
print(f"daemon peak RSS              {rss / 1024:.1f} MiB")

ours = {}
for m in json.load(open(f"{work}/orvik.json")).get("models", []):
    t = m.get("tokens", {})
    ours[m["model"]] = (int(t.get("input", 0)), int(t.get("output", 0)), int(t.get("cacheRead", 0)),
                        int(t.get("cacheWrite5m", 0)) + int(t.get("cacheWrite1h", 0)),
                        m.get("cost", {}).get("usd", 0.0))
theirs = {}
for day in json.load(open(f"{work}/ccusage.json")).get("daily", []):
    for b in day.get("modelBreakdowns", []):
        i, o, r, w, c = theirs.get(b["modelName"], (0, 0, 0, 0, 0.0))
        theirs[b["modelName"]] = (i + b["inputTokens"], o + b["outputTokens"], r + b["cacheReadTokens"],
                                  w + b["cacheCreationTokens"], c + b["cost"])
print()
print(f"{'model':28} {'side':8} {'input':>10} {'output':>12} {'cache read':>14} {'cache write':>12} {'usd':>12}")
same = set(ours) == set(theirs)
for model in sorted(set(ours) | set(theirs)):
    for side, d in (("orvik", ours), ("ccusage", theirs)):
        v = d.get(model)
        print(f"{model:28} {side:8} " + ("-" if v is None else
              f"{v[0]:>10} {v[1]:>12} {v[2]:>14} {v[3]:>12} {v[4]:>12.6f}"))
    a, b = ours.get(model), theirs.get(model)
    if a is None or b is None or a[:4] != b[:4] or abs(a[4] - b[4]) > 1e-6:
        same = False
print("identical tokens and cost" if same else "the two reports DIFFER")
sys.exit(0 if same else 1)
PY
