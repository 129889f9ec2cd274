#!/usr/bin/env bash
# `orvik ws new <slug>` (no setup script, no fetch) beside
# `git worktree add -b <branch> <path> main` on a repository of 5,000
# tracked files with a bare origin. Run by hand, not by CI:
#
#   cmake --preset release && cmake --build --preset release --target orvik
#   bench/ws_new_bench.sh [path/to/orvik] [runs]
#
# Each run makes a new worktree (a fresh slug and branch), so both sides
# pay the checkout of 5,000 files. Prints the medians and their ratio. The
# daemon runs in a temporary HOME and is stopped at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
orvik=${1:-$here/build/release/bin/orvik}
runs=${2:-20}
[ -x "$orvik" ] || { echo "no orvik at $orvik: build the release preset first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "no hyperfine: run scripts/install-deps" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home SHELL=/bin/sh ORVIK_CHANNEL=dev
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@example.com GIT_COMMITTER_NAME=b \
  GIT_COMMITTER_EMAIL=b@example.com
mkdir -p "$HOME"
cleanup() {
  "$orvik" daemon kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

git init -q -b main "$work/seed"
(
  cd "$work/seed"
  for d in $(seq 0 99); do
    mkdir "d$d"
    for f in $(seq 0 49); do echo "file $d $f" > "d$d/f$f.txt"; done
  done
  git add -A && git commit -qm files
)
git clone -q --bare "$work/seed" "$work/origin.git"
git clone -q "$work/origin.git" "$work/repo"
# The daemon in the foreground of a background job, so a slow start on a
# loaded machine does not fail the first command.
"$orvik" daemon >"$work/daemon.out" 2>&1 &
for _ in $(seq 600); do "$orvik" daemon status >/dev/null 2>&1 && break; sleep 0.1; done
"$orvik" project add "$work/repo" >/dev/null
mkdir -p "$work/plain"

# One run per slug: a slug or branch can be made only once.
hyperfine -N --runs 1 --export-json "$work/out.json" --parameter-scan n 1 "$runs" \
  "$orvik ws new --project repo o{n}" \
  "git -C $work/repo worktree add -q -b x{n} $work/plain/x{n} main" >/dev/null

python3 - "$work/out.json" <<'PY'
import json, statistics, sys
res = json.load(open(sys.argv[1]))["results"]
med = {}
for r in res:
    name = "orvik ws new" if " ws new " in r["command"] else "git worktree add"
    med.setdefault(name, []).extend(r["times"])
for name, times in med.items():
    print(f"{name}\t{statistics.median(times) * 1000:.1f} ms")
o, g = statistics.median(med["orvik ws new"]), statistics.median(med["git worktree add"])
print(f"ratio\t{o / g:.2f} (goal: at most 1.5)")
PY
