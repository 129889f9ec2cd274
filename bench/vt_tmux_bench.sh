#!/usr/bin/env bash
# For comparison with vt_bench's feed figure: the same 64 MiB of coloured
# log output through a raw pty (script(1) with output thrown away) and
# through tmux's whole path (a detached 200x50 session running cat), timed
# until cat has finished. Run by hand, not by CI:
#
#   cmake --preset bench && cmake --build --preset bench --target vt_bench
#   bench/vt_tmux_bench.sh [path/to/vt_bench]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/bench/vt_bench}
[ -x "$bench" ] || { echo "no vt_bench at $bench: build the bench preset first" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 1; }

dir=$(mktemp -d)
socket=vtbench-$$
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT

"$bench" --write-log "$dir/log"
bytes=$(stat -c %s "$dir/log")

rate() {  # bytes seconds
  awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f MB/s (%.2f s)", b / s / 1e6, s }'
}

start=$(date +%s.%N)
script -q -E never -c "stty rows 50 cols 200; cat '$dir/log'" /dev/null >/dev/null </dev/null
end=$(date +%s.%N)
echo "raw pty: $(rate "$bytes" "$(echo "$end - $start" | bc)")"

start=$(date +%s.%N)
tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 50 \
  "cat '$dir/log'; tmux -L $socket wait-for -S done"
tmux -L "$socket" wait-for done
end=$(date +%s.%N)
echo "tmux: $(rate "$bytes" "$(echo "$end - $start" | bc)")"
