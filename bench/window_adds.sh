#!/usr/bin/env bash
# List adds through the windows: sq-window-adds shows the main window offscreen, opens the
# add-task dialog on a list file of N addresses and presses OK (2,000, 10,000 and 100,000 by
# default; SQ_BENCH_ROWS lists others). Prints, per N, the seconds from the dialog's show until
# its list holds every row, from OK until every task is a row of the task list (as the program
# lays the window out, with the task list hidden, and again with it shown) and the peak memory.
# Usage: bench/window_adds.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
ADDS="$HERE/$BUILD/bench/sq-window-adds"
[ -x "$ADDS" ] || cmake --build "$HERE/$BUILD" --target sq-window-adds >/dev/null
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (make deps installs it)"; exit 1; }

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

printf '\nList adds through the windows\n%-10s %12s %12s %14s %12s\n' "rows" "show s" "OK s" "OK s, shown" "peak MiB"
# One run: the figures line of sq-window-adds, the peak memory in KiB in $WORK/time.txt.
run() {
  QT_QPA_PLATFORM=offscreen /usr/bin/time -f "%M" -o "$WORK/time.txt" "$ADDS" "$@" >"$WORK/run.log" 2>&1 || {
    echo "sq-window-adds $* failed:" >&2; tail -5 "$WORK/run.log" >&2; exit 1; }
  grep '^rows=' "$WORK/run.log" | tail -1
}
field() { local v=${1#*$2=}; echo "${v%% *}"; }
for n in ${SQ_BENCH_ROWS:-2000 10000 100000}; do
  shown=$(run --task-list-shown "$n")
  line=$(run "$n")
  printf '%-10s %12s %12s %14s %12.1f\n' "$n" "$(field "$line" show_seconds)" "$(field "$line" ok_seconds)" \
    "$(field "$shown" ok_seconds)" "$(echo "$(cat "$WORK/time.txt") / 1024" | bc -l)"
done
