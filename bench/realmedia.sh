#!/usr/bin/env bash
# RealMedia recording benchmark on loopback: the scripted RealMedia RTSP server of the tests
# (sq_real_rtsp_server, on demand, as fast as it can send) serves an ffmpeg-made clip (640x480
# RealVideo 2 test picture and AC-3 tone); sq-fetch records it with 1 connection (one file) and
# with 4 (four parts, then the join). Both files must hold every packet of the clip. Prints wall
# time, CPU time (user + system) and peak memory of each, then the ratios of 4 connections to 1.
# Usage: bench/realmedia.sh [BUILD_DIR]   (SQ_BENCH_RM_SECONDS sets the clip's length, default
# 120; SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
SERVER="$HERE/$BUILD/tests/sq_real_rtsp_server"
SECONDS_LONG=${SQ_BENCH_RM_SECONDS:-120}
. "$HERE/bench/lib.bash"

need ffmpeg ffprobe /usr/bin/time bc
[ -x "$FETCH" ] && [ -x "$SERVER" ] || cmake --build "$HERE/$BUILD" --target sq-fetch sq_real_rtsp_server >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
trap 'stop_peers; rm -rf "$WORK"' EXIT

echo "RealMedia: making a ${SECONDS_LONG} s clip ..."
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 \
  -t "$SECONDS_LONG" -c:v rv20 -q:v 2 -c:a ac3 -ac 1 -b:a 64k -f rm "file:$WORK/clip.rm"
WANT=$(probe_counts "$WORK/clip.rm")
MIB=$(($(stat -c %s "$WORK/clip.rm") / 1024 / 1024))

start_peer real-rtsp "$SERVER" --clip "$WORK/clip.rm"
URL=$PEER_LINE

for c in 1 4; do
  CHECK_CMD="counts_within \"\$(ls \"\$OUT_DIR\"/*.rm)\" \"\$WANT\" 1000 sq-fetch-$c" \
    tool sq-fetch-$c ok "" "$FETCH" --connections $c --dir "$OUT_DIR" "$URL"
done

rounds

report "RealMedia on demand, ${SECONDS_LONG} s clip of ${MIB} MiB, scripted server" "sq-fetch-4" "sq-fetch-1"
report_held "$WANT"
