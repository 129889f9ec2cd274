#!/usr/bin/env bash
# orvik's usage report beside ccusage on the same generated Claude Code
# transcripts and Codex rollouts, in one run (goal: at least 5 times
# ccusage's bytes per second), and the two compared model by model: input,
# output, cache-read and cache-write tokens equal, cost equal to a
# millionth of a dollar.
# Run by hand, not by CI (it installs ccusage from npm):
#
#   cmake --preset bench && ninja -C build/bench orvik orvik-session usage_seed
#   bench/usage_ccusage_bench.sh [build folder] [megabytes, default 1024]
#
# PERF=<file> records the daemon with perf during the cold import and report.
#
# ccusage 20.0.24 (pinned: later versions lack the Linux binary here) is
# installed into the temporary folder, never into the tree. The corpus is
# 64 transcripts of lines from 1 KB to 3 MB, some of 9 MiB (over the 8 MiB
# line limit; they carry no usage). Models and token counts stay clear of
# what the two tools treat apart by design: no long-prompt tier, no
# one-hour cache split, no web search, no duplicate with differing counts.
# Beside them an eighth as many bytes of Codex rollouts: 16 threads in the
# day folders, each a run of turns whose token_count records carry the
# cumulative totals and the turn's own counts (every fifth sent twice, as
# Codex does), one thread whose totals start again from zero halfway, and
# one fork that replays its parent's turns before its own.
# orvik's side is a cold `orvik usage import` then `orvik usage --json`
# for the corpus's days; ccusage's is `ccusage claude daily` and `ccusage
# codex daily` with --offline --json -z UTC.
#
# Where the two count Codex differently by design (the corpus stays clear
# of it): ccusage adds up each record's last_token_usage, orvik the
# differences of the cumulative totals (what it keeps across reads of a
# growing file), so they agree while the two agree, as Codex writes them;
# a fork whose parent's rollout is gone has its replayed turns counted by
# ccusage, never by orvik (they are the parent's responses); orvik reads
# the threads of sessions it knows (all are seeded here), ccusage every
# rollout on disk.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
megabytes=${2:-1024}
orvik=$build/bin/orvik
session_bin=$build/bin/orvik-session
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
echo "generating about $((megabytes / 8)) MB of Codex rollouts" >&2
python3 - "$CODEX_HOME/sessions" "$((megabytes / 8))" >"$work/codex-ids" <<'PY'
import datetime, json, os, sys

root, megabytes = sys.argv[1], int(sys.argv[2])
threads = 16
per_file = (megabytes << 20) // threads
models = ["gpt-5", "gpt-5-mini", "gpt-5.1-codex"]
start = datetime.datetime.now(datetime.timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0)
start -= datetime.timedelta(days=14)

def thread_id(n):
    return f"0199a1b2-{n:04x}-7000-8000-{n:012x}"

def line(at, kind, payload):
    stamp = at.strftime("%Y-%m-%dT%H:%M:%S.") + f"{at.microsecond // 1000:03d}Z"
    return json.dumps({"timestamp": stamp, "type": kind, "payload": payload}, separators=(",", ":")) + "\n"

def meta(n, at, parent=None):
    p = {"id": thread_id(n), "timestamp": at.isoformat(), "cwd": "/src/bench", "originator": "codex_cli_rs",
         "cli_version": "0.63.0"}
    if parent is not None:
        p["forked_from_id"] = thread_id(parent)
    return line(at, "session_meta", p)

def usage(t):
    return {"input_tokens": t[0], "cached_input_tokens": t[1], "output_tokens": t[2],
            "reasoning_output_tokens": t[3], "total_tokens": t[0] + t[2]}

def count(at, total, last):
    info = {"total_token_usage": usage(total), "last_token_usage": usage(last), "model_context_window": 272000}
    return line(at, "event_msg", {"type": "token_count", "info": info, "rate_limits": None})

def turns(n, model, at, size, total=(0, 0, 0, 0), reset=False):
    """A turn context, then turns of thread n until size bytes; the end total and time."""
    out = [line(at, "turn_context", {"cwd": "/src/bench", "approval_policy": "on-request", "model": model})]
    written, i, base = len(out[0]), 0, total
    while written < size:
        at += datetime.timedelta(seconds=30)
        pad = 3 << 20 if i % 97 == 96 else 200000 if i % 13 == 12 else 1000 + (i % 7) * 900
        block = [line(at, "response_item", {"type": "function_call_output", "call_id": f"call_{n}_{i}",
                                             "output": "y" * pad}),
                 line(at, "response_item", {"type": "message", "role": "assistant",
                                             "content": [{"type": "output_text", "text": "x" * 800}]})]
        cached = 1000 + (i * 131) % 60000
        reasoning = (i * 13) % 300
        last = (cached + 3 + i % 50 + (i * 37) % 5000, cached, reasoning + 100 + (i * 7) % 900, reasoning)
        if reset and written >= size // 2 and base is not None:
            total, base = (0, 0, 0, 0), None  # the totals start again
        total = tuple(a + b for a, b in zip(total, last))
        block.append(count(at, total, last))
        if i % 5 == 4:  # the same totals again, as Codex sends them
            block.append(count(at + datetime.timedelta(milliseconds=5), total, last))
        out += block
        written += sum(map(len, block))
        i += 1
    return out, total, at

def write(n, at, lines):
    folder = f"{root}/{at:%Y/%m/%d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/rollout-{at:%Y-%m-%dT%H-%M-%S}-{thread_id(n)}.jsonl", "w") as out:
        out.writelines(lines)
    print(thread_id(n))

for n in range(threads - 1):
    at = start + datetime.timedelta(days=n % 14, hours=1 + n % 5)
    body, _, _ = turns(n, models[n % 3], at, per_file, reset=n == 1)
    write(n, at, [meta(n, at)] + body)

# The fork: its own meta, its parent's turns replayed, then its own turns
# counting on from the parent's totals.
parent, fork = threads, threads - 1
at = start + datetime.timedelta(days=2, hours=9)
body, total, end = turns(parent, models[0], at, per_file // 4)
replay = [meta(parent, at)] + body
write(parent, at, replay)
at = end + datetime.timedelta(hours=1)
own, _, _ = turns(fork, models[1], at, per_file // 2, total=total)
settings = line(at, "event_msg", {"type": "thread_settings_applied", "thread_id": thread_id(fork),
                                  "thread_settings": {"model": models[1]}})
write(fork, at, [meta(fork, at, parent)] + replay + [settings] + own)
PY
claude_bytes=$(du -cb "$CLAUDE_CONFIG_DIR/projects" | tail -1 | cut -f1)
codex_bytes=$(du -cb "$CODEX_HOME/sessions" | tail -1 | cut -f1)
bytes=$((claude_bytes + codex_bytes))
period=$(python3 -c 'import datetime as d; s=d.datetime.now(d.timezone.utc).date()-d.timedelta(days=14); print(f"{s}..{s+d.timedelta(days=13)}")')
mapfile -t ids <"$work/ids"
mapfile -t threads <"$work/codex-ids"
"$seed" "$state/corvane.db" /src/bench "${ids[@]}" "${threads[@]/#/codex:}"

# Both sides start with the corpus in the page cache, and with none of it
# still being written back (which would slow whoever runs first).
sync
cat "$CLAUDE_CONFIG_DIR"/projects/*/*.jsonl "$CODEX_HOME"/sessions/*/*/*/*.jsonl >/dev/null

"$orvik" daemon --session-bin "$session_bin" --idle-timeout 0 >"$work/daemon.out" 2>&1 & disown
for _ in $(seq 600); do "$orvik" daemon status >/dev/null 2>&1 && break; sleep 0.1; done
pid=$(cat "$HOME/.orvik-dev/run/orvikd.lock")

now() { date +%s.%N; }
# CPU time (user + system) in ticks: the daemon's own, and the finished
# children's of this shell (the CLI, npx and ccusage).
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
waited() { awk '{ print $16 + $17 }' "/proc/$$/stat"; }
hz=$(getconf CLK_TCK)
[ -z "${PERF:-}" ] || { perf record -e cpu-clock -g -o "$PERF" -p "$pid" 2>/dev/null & perf_pid=$!; sleep 1; }
c0=$(ticks "$pid") w0=$(waited)
t0=$(now)
"$orvik" usage import --json >"$work/import1.json"
t1=$(now)
"$orvik" usage --json --period "$period" >"$work/orvik.json"
t2=$(now)
[ -z "${PERF:-}" ] || { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
c1=$(ticks "$pid") w1=$(waited)
rchar0=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
"$orvik" usage import --json >"$work/import2.json"
rchar1=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
rss=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")

w2=$(waited)
t3=$(now)
"${ccusage[@]}" claude daily --offline --json --breakdown -z UTC >"$work/ccusage.json"
t4=$(now)
"${ccusage[@]}" codex daily --offline --json -z UTC >"$work/ccusage-codex.json"
t5=$(now)
w3=$(waited)

python3 - "$work" "$claude_bytes" "$codex_bytes" "$t0" "$t1" "$t2" "$t3" "$t4" "$t5" "$((rchar1 - rchar0))" "$rss" \
  "$v0" "$v1" "$((c1 - c0 + w1 - w0))" "$((w3 - w2))" "$hz" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
work, claude_size, codex_size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
t0, t1, t2, t3, t4, t5 = map(float, sys.argv[4:10])
reread, rss = int(sys.argv[10]), int(sys.argv[11])
v0, v1 = map(float, sys.argv[12:14])
hz = int(sys.argv[16])
ours_cpu, theirs_cpu = int(sys.argv[14]) / hz, int(sys.argv[15]) / hz
size = claude_size + codex_size
imp1, imp2 = json.load(open(f"{work}/import1.json")), json.load(open(f"{work}/import2.json"))
ours_s, theirs_s = t2 - t0, t5 - t3
print(f"load average                 {sys.argv[17]} (other work on the machine)")
print(f"corpus                       {size / 1e6:.0f} MB: {claude_size / 1e6:.0f} MB in 64 Claude Code transcripts, "
      f"{codex_size / 1e6:.0f} MB in 17 Codex rollouts")
print(f"orvik usage import (cold)    {t1 - t0:.2f} s, {imp1.get('files', 0)} files, {imp1.get('responses', 0)} responses")
print(f"orvik usage --json           {t2 - t1:.3f} s")
print(f"orvik total                  {ours_s:.2f} s, {size / ours_s / 1e6:.1f} MB/s; CPU {ours_cpu:.2f} s")
print(f"ccusage claude daily         {t4 - t3:.2f} s")
print(f"ccusage codex daily          {t5 - t4:.2f} s")
print(f"npx ccusage --version        {v1 - v0:.2f} s (paid by each run)")
print(f"ccusage total                {theirs_s:.2f} s, {size / theirs_s / 1e6:.1f} MB/s; CPU {theirs_cpu:.2f} s")
print(f"speed ratio                  {theirs_s / ours_s:.2f} wall, {theirs_cpu / max(ours_cpu, 1e-9):.2f} CPU "
      f"(goal: at least 5)")
print(f"second import                {imp2.get('files', 0)} files, {imp2.get('responses', 0)} responses, "
      f"the daemon read {reread} bytes (socket and store; the corpus is {size})")
print(f"daemon peak RSS              {rss / 1024:.1f} MiB")

ours = {}
for m in json.load(open(f"{work}/orvik.json")).get("models", []):
    t = m.get("tokens", {})
    ours[m["model"]] = (int(t.get("input", 0)), int(t.get("output", 0)), int(t.get("cacheRead", 0)),
                        int(t.get("cacheWrite5m", 0)) + int(t.get("cacheWrite1h", 0)),
                        m.get("cost", {}).get("usd", 0.0))
claude = {}
for day in json.load(open(f"{work}/ccusage.json")).get("daily", []):
    for b in day.get("modelBreakdowns", []):
        i, o, r, w, c = claude.get(b["modelName"], (0, 0, 0, 0, 0.0))
        claude[b["modelName"]] = (i + b["inputTokens"], o + b["outputTokens"], r + b["cacheReadTokens"],
                                  w + b["cacheCreationTokens"], c + b["cost"])
# ccusage's Codex report gives input without the cached part, as orvik
# does, and a cost per day only: models are compared by tokens, the cost
# as the Codex total.
codex, codex_usd = {}, 0.0
for day in json.load(open(f"{work}/ccusage-codex.json")).get("daily", []):
    codex_usd += day.get("costUSD", 0.0)
    for name, b in day.get("models", {}).items():
        i, o, r, w = codex.get(name, (0, 0, 0, 0))
        codex[name] = (i + b["inputTokens"], o + b["outputTokens"], r + b["cacheReadTokens"],
                       w + b["cacheCreationTokens"])

def table(title, theirs, with_cost):
    print()
    print(f"{title:28} {'side':8} {'input':>10} {'output':>12} {'cache read':>14} {'cache write':>12} {'usd':>12}")
    mine = {m: v for m, v in ours.items() if (m in theirs) or (m.startswith("claude") == (title == "Claude Code"))}
    same = set(mine) == set(theirs)
    for model in sorted(set(mine) | set(theirs)):
        for side, d in (("orvik", mine), ("ccusage", theirs)):
            v = d.get(model)
            usd = "" if v is None or len(v) < 5 else f"{v[4]:>12.6f}"
            print(f"{model:28} {side:8} " + ("-" if v is None else f"{v[0]:>10} {v[1]:>12} {v[2]:>14} {v[3]:>12} {usd}"))
        a, b = mine.get(model), theirs.get(model)
        if a is None or b is None or a[:4] != b[:4] or (with_cost and abs(a[4] - b[4]) > 1e-6):
            same = False
    return same, mine

same, _ = table("Claude Code", claude, True)
codex_same, mine = table("Codex", codex, False)
ours_usd = sum(v[4] for v in mine.values())
print(f"{'Codex cost':28} orvik    {ours_usd:.6f}, ccusage {codex_usd:.6f}")
codex_same = codex_same and abs(ours_usd - codex_usd) <= 1e-6
print()
print("Claude Code: " + ("identical tokens and cost" if same else "the two reports DIFFER"))
print("Codex: " + ("identical tokens and cost" if codex_same else "the two reports DIFFER"))
sys.exit(0 if same and codex_same else 1)
PY
