#!/usr/bin/env bash
# Check that sq-fetch records every stream family as the program does: one short on-demand
# recording each from the peers of the tests on loopback (RTMP from nginx's RTMP module,
# QuickTime from gst-rtsp-server, RealMedia from the scripted server with 1 and 4 connections,
# Windows Media from the scripted MMS-over-HTTP server). Each must end finished (exit status 0)
# with a file that holds, as ffprobe counts them, the packets of its source (for QuickTime, of an
# ffmpeg copy of the stream, which holds two AAC packets fewer than the clip). Prints one line per
# family; the exit status is 1 when any failed.
# Usage: bench/families.sh [BUILD_DIR]
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
PEER="$HERE/$BUILD/bench/sq-peer"
REAL="$HERE/$BUILD/tests/sq_real_rtsp_server"
. "$HERE/bench/lib.bash"

need nginx ffmpeg ffprobe /usr/bin/python3 timeout
/usr/bin/python3 "$HERE/tests/support/gst_rtsp_peer.py" --check || { echo "missing: gst-rtsp-server for python3 (make deps installs it)"; exit 1; }
[ -x "$FETCH" ] && [ -x "$PEER" ] && [ -x "$REAL" ] || cmake --build "$HERE/$BUILD" --target sq-fetch sq-peer sq_real_rtsp_server >/dev/null

WORK=$(mktemp -d /tmp/sq-check-XXXXXX)
trap 'stop_peers; rm -rf "$WORK"' EXIT
FAILED=0

# record NAME SOURCE EXT SQ-FETCH-ARGS...: records into a folder of its own; the recording is
# the one *.EXT file there.
record() {
  local name=$1 source=$2 ext=$3 rc=0 want got file
  shift 3
  timeout 180 "$FETCH" --dir "$WORK/$name" "$@" >"$WORK/$name.log" 2>&1 || rc=$?
  want=$(probe_counts "$source")
  file=$(ls "$WORK/$name"/*."$ext" 2>/dev/null | head -1 || true)
  got=$([ -n "$file" ] && probe_counts "$file" || echo "no file")
  if [ "$rc" = 0 ] && [ "$got" = "$want" ]; then
    printf '%-18s finished  %s\n' "$name" "$got"
  else
    printf '%-18s FAILED    exit %s, holds %s of %s: %s\n' "$name" "$rc" "$got" "$want" "$(tail -1 "$WORK/$name.log")"
    FAILED=1
  fi
}

echo "Making the clips ..."
mkdir -p "$WORK/vod"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 6 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -f flv "$WORK/vod/clip.flv"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" -map 0 -map 1 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -b:a 64k "$WORK/clip.mp4"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=10 -f lavfi -i sine=frequency=330:sample_rate=44100 \
  -t 10 -c:v rv20 -c:a ac3 -ac 1 -b:a 64k -f rm "file:$WORK/clip.rm"

start_peer nginx-rtmp "$PEER" rtmp "$WORK/vod"
record rtmp "$WORK/vod/clip.flv" flv "$PEER_LINE/clip.flv"

QT_PORT=$(free_port)
start_peer gst-rtsp-server /usr/bin/python3 "$HERE/tests/support/gst_rtsp_peer.py" --clip "$WORK/clip.mp4" --port "$QT_PORT" --close-at-end
ffmpeg -nostdin -v error -rtsp_transport tcp -i "rtsp://127.0.0.1:$QT_PORT/clip" -c copy -y "$WORK/sent.mov"
# The server closes every client shortly after a clip's end, also one that came meanwhile.
sleep 2
record quicktime "$WORK/sent.mov" mov "rtsp://127.0.0.1:$QT_PORT/clip.mov"

start_peer real-rtsp "$REAL" --clip "$WORK/clip.rm"
record realmedia-1 "$WORK/clip.rm" rm "$PEER_LINE"
record realmedia-4 "$WORK/clip.rm" rm --connections 4 "$PEER_LINE"

start_peer mmsh "$PEER" mmsh 6 "$WORK/clip.asf"
record windows-media "$WORK/clip.asf" asf --kind 1 --option WMProtocolUsed=001 "$PEER_LINE"

exit $FAILED
