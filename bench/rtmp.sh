#!/usr/bin/env bash
# RTMP on-demand recording benchmark on loopback: nginx's RTMP module (the peer of the tests,
# through bench/sq-peer) serves an ffmpeg-made FLV clip (1920x1080 lossless H.264 test picture
# and AAC tone, about 4 MiB a second); sq-fetch records it as an added rtmp:// address,
# rtmpdump fetches it. Neither gets the clip's last few packets from this server (rtmpdump
# exits with 2, "incomplete", which counts as done here): sq-fetch's file must hold at least
# 99.5 % of each stream's packets, rtmpdump's 99 %, neither more than the clip; the packets
# each held are printed. Prints wall time, CPU time (user + system) and peak memory of each,
# then sq-fetch's ratios to rtmpdump.
# Usage: bench/rtmp.sh [BUILD_DIR]   (SQ_BENCH_RTMP_SECONDS sets the clip's length, default
# 60; SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
PEER="$HERE/$BUILD/bench/sq-peer"
SECONDS_LONG=${SQ_BENCH_RTMP_SECONDS:-60}
. "$HERE/bench/lib.bash"

need nginx ffmpeg ffprobe rtmpdump /usr/bin/time bc
[ -x "$FETCH" ] && [ -x "$PEER" ] || cmake --build "$HERE/$BUILD" --target sq-fetch sq-peer >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
trap 'stop_peers; rm -rf "$WORK"' EXIT

echo "RTMP: making a ${SECONDS_LONG} s clip ..."
mkdir -p "$WORK/vod"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t "$SECONDS_LONG" -c:v libx264 -preset ultrafast -qp 0 -g 30 -pix_fmt yuv420p -c:a aac -f flv "$WORK/vod/clip.flv"
WANT=$(probe_counts "$WORK/vod/clip.flv")
MIB=$(($(stat -c %s "$WORK/vod/clip.flv") / 1024 / 1024))

start_peer nginx-rtmp "$PEER" rtmp "$WORK/vod"
URL="$PEER_LINE/clip.flv"

CHECK_CMD='counts_within "$(ls "$OUT_DIR"/*.flv)" "$WANT" 995 sq-fetch' \
  tool sq-fetch ok "" "$FETCH" --dir "$OUT_DIR" "$URL"
CHECK_CMD='counts_within "$OUT_DIR/clip.flv" "$WANT" 990 rtmpdump' \
  tool rtmpdump ok "" sh -c 'rtmpdump "$@"; rc=$?; [ $rc -eq 0 ] || [ $rc -eq 2 ]' rtmpdump -q -r "$URL" -o "$OUT_DIR/clip.flv"

rounds

report "RTMP on demand, ${SECONDS_LONG} s FLV of ${MIB} MiB, nginx's RTMP module" "sq-fetch" "rtmpdump"
report_held "$WANT"
