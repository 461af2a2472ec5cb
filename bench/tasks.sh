#!/usr/bin/env bash
# Task table benchmark: sq-tasks adds N idle tasks and times the adds (10,000 and 100,000 by
# default; SQ_BENCH_TASKS lists others). Prints the seconds of the adds and the peak memory.
# Usage: bench/tasks.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
TASKS="$HERE/$BUILD/bench/sq-tasks"
[ -x "$TASKS" ] || cmake --build "$HERE/$BUILD" --target sq-tasks >/dev/null
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (make deps installs it)"; exit 1; }

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

printf '\nTask adds\n%-10s %12s %12s\n' "tasks" "adds s" "peak MiB"
for n in ${SQ_BENCH_TASKS:-10000 100000}; do
  /usr/bin/time -f "%M" -o "$WORK/time.txt" "$TASKS" "$n" >"$WORK/run.log" 2>&1 || {
    echo "sq-tasks $n failed:"; tail -5 "$WORK/run.log"; exit 1; }
  line=$(tail -1 "$WORK/run.log")
  seconds=${line##*seconds=}
  printf '%-10s %12s %12.1f\n' "$n" "$seconds" "$(echo "$(cat "$WORK/time.txt") / 1024" | bc -l)"
done
