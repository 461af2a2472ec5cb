#!/usr/bin/env bash
# ASF part join benchmark: a long on-demand recording in four parts (made by bench/asf_parts.py
# from an ffmpeg-made clip: its header, its packet repeated with rising send times, a few
# packets of overlap at every seam) is joined by sq-join in place, as the task join does (the
# head part grows, its header is fixed, the file is flushed to the disk before the parts could
# go). Beside it: cat of the same four files into a new file and cat of the three later ones
# onto the head, both leaving the flush to the system, and the latter with the file flushed
# (sync FILE), as the join does. Prints wall time, CPU time (user + system) and peak memory of
# each, then sq-join's ratios to each.
# Usage: bench/join.sh [BUILD_DIR]   (SQ_BENCH_JOIN_MIB sets the size, default 1024;
# SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
JOIN="$HERE/$BUILD/bench/sq-join"
MIB=${SQ_BENCH_JOIN_MIB:-1024}
. "$HERE/bench/lib.bash"

need python3 ffmpeg /usr/bin/time sha256sum bc truncate sync
[ -x "$JOIN" ] || cmake --build "$HERE/$BUILD" --target sq-join >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
trap 'rm -rf "$WORK"' EXIT

echo "Join: making a ${MIB} MiB recording in four parts ..."
ffmpeg -v error -nostdin -f lavfi -i "sine=frequency=330:sample_rate=22050:duration=2" -c:a wmav2 -ac 1 \
  -packet_size 3200 -y "$WORK/clip.asf"
mkdir -p "$WORK/parts"
BASE="$WORK/parts/rec.wma"
read -r HS PS COUNT PACKETS P1 P2 P3 P4 < <(python3 "$HERE/bench/asf_parts.py" "$WORK/clip.asf" "$BASE" "$MIB" 4)
HEAD_SIZE=$(stat -c %s "$BASE.kaplo1")
# sq-join grows the head part in place (cut back before each round): cat reads a copy.
cp "$BASE.kaplo1" "$WORK/head.orig"
cp "$BASE.kaplo1" "$WORK/head.copy"
CAT_WANT=$(cat "$WORK/head.orig" "$BASE".kaplo{2,3,4} | sha256sum | cut -d' ' -f1)

# The joined file: the packets in order behind the header, each once. Each check also cuts the
# grown file back for the next round, outside the time taken.
CHECK_CMD='tail -c +$((HS + 1)) "$BASE.kaplo1" | head -c $((COUNT * PS)) | sha256sum | cut -d" " -f1;
  truncate -s $HEAD_SIZE "$BASE.kaplo1"' \
  tool sq-join "$PACKETS" "" "$JOIN" "$BASE" "$PS" "$P1" "$P2" "$P3" "$P4"
tool cat "$CAT_WANT" "$OUT_DIR/all" sh -c "cat '$WORK/head.orig' '$BASE'.kaplo2 '$BASE'.kaplo3 '$BASE'.kaplo4 >'$OUT_DIR/all'"
APPEND="cat '$BASE'.kaplo2 '$BASE'.kaplo3 '$BASE'.kaplo4 >>'$WORK/head.copy'"
CUT_COPY='sha256sum "$WORK/head.copy" | cut -d" " -f1; truncate -s $HEAD_SIZE "$WORK/head.copy"'
CHECK_CMD=$CUT_COPY tool cat-append "$CAT_WANT" "" sh -c "$APPEND"
CHECK_CMD=$CUT_COPY tool cat-append-sync "$CAT_WANT" "" sh -c "$APPEND && sync '$WORK/head.copy'"

rounds

report "ASF join, ${MIB} MiB in 4 parts" "sq-join" "cat cat-append cat-append-sync"
