#!/usr/bin/env bash
# QuickTime recording benchmark on loopback: gst-rtsp-server (the peer of the tests,
# tests/support/gst_rtsp_peer.py, RTP over TCP, clients closed at the clip's end) serves an
# ffmpeg-made MP4 clip (1280x720 H.264 test picture of about 10 Mbit/s and AAC tone) at its own
# pace; sq-fetch records it as an added rtsp://.../clip.mov address and builds the file, ffmpeg
# copies the same stream (-rtsp_transport tcp -c copy). The packets the server sends are those
# of a first ffmpeg copy (two AAC packets fewer than the clip holds): sq-fetch's file must hold
# all of them, ffmpeg's at least 99 %. Prints wall time, CPU time (user + system) and peak
# memory of each, then sq-fetch's ratios to ffmpeg. The server sends in real time, so the
# clip's length is the least wall time; sq-fetch's includes building the file. The server
# closes every client shortly after a clip's end, also one that came meanwhile: each run waits
# 2 s first.
# Usage: bench/quicktime.sh [BUILD_DIR]   (SQ_BENCH_QT_SECONDS sets the clip's length, default
# 20; SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
SECONDS_LONG=${SQ_BENCH_QT_SECONDS:-20}
. "$HERE/bench/lib.bash"

need /usr/bin/python3 ffmpeg ffprobe /usr/bin/time bc
/usr/bin/python3 "$HERE/tests/support/gst_rtsp_peer.py" --check || { echo "missing: gst-rtsp-server for python3 (make deps installs it)"; exit 1; }
[ -x "$FETCH" ] || cmake --build "$HERE/$BUILD" --target sq-fetch >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
trap 'stop_peers; rm -rf "$WORK"' EXIT

echo "QuickTime: making a ${SECONDS_LONG} s clip ..."
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$SECONDS_LONG" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$SECONDS_LONG" -map 0 -map 1 \
  -c:v libx264 -preset veryfast -qp 5 -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k "$WORK/clip.mp4"
KIB=$(($(stat -c %s "$WORK/clip.mp4") / 1024))

PORT=$(free_port)
start_peer gst-rtsp-server /usr/bin/python3 "$HERE/tests/support/gst_rtsp_peer.py" --clip "$WORK/clip.mp4" --port "$PORT" --close-at-end
[ "$PEER_LINE" = ready ] || { echo "gst-rtsp-server: $PEER_LINE"; exit 1; }
URL="rtsp://127.0.0.1:$PORT/clip"
mkdir -p "$WORK/first"
ffmpeg -nostdin -v error -rtsp_transport tcp -i "$URL" -c copy -y "$WORK/first/clip.mov"
WANT=$(probe_counts "$WORK/first/clip.mov")
RUN_GAP=2

CHECK_CMD='counts_within "$(ls "$OUT_DIR"/*.mov)" "$WANT" 1000 sq-fetch' \
  tool sq-fetch ok "" "$FETCH" --dir "$OUT_DIR" "$URL.mov"
CHECK_CMD='counts_within "$OUT_DIR/clip.mov" "$WANT" 990 ffmpeg' \
  tool ffmpeg ok "" ffmpeg -nostdin -v error -rtsp_transport tcp -i "$URL" -c copy -y "$OUT_DIR/clip.mov"

rounds

report "QuickTime, ${SECONDS_LONG} s MP4 of ${KIB} KiB, gst-rtsp-server" "sq-fetch" "ffmpeg"
report_held "$WANT (clip: $(probe_counts "$WORK/clip.mp4"))"
