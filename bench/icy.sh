#!/usr/bin/env bash
# ICY recording benchmark on loopback: a fast scripted ICY server (bench/icy_server.py, metaint
# 16000) sends a 256 MiB stream and closes; sq-fetch records it as the radio panel adds an
# address, curl fetches it with "Icy-MetaData: 1" and writes it unparsed. The recording must
# equal the audio without its metadata, curl's file the stream as sent. Prints wall time, CPU
# time (user + system) and peak memory of each, then sq-fetch's ratios to curl.
# Usage: bench/icy.sh [BUILD_DIR]   (SQ_BENCH_ICY_MIB sets the size, default 256;
# SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
MIB=${SQ_BENCH_ICY_MIB:-256}
. "$HERE/bench/lib.bash"

need python3 curl /usr/bin/time sha256sum bc
[ -x "$FETCH" ] || cmake --build "$HERE/$BUILD" --target sq-fetch >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "ICY: making a ${MIB} MiB stream ..."
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/audio.bin"
PORT=$(free_port)
python3 "$HERE/bench/icy_server.py" "$PORT" "$WORK/audio.bin" "$WORK/stream.bin" 16000 &
SERVER_PID=$!
wait_port "$PORT"
AUDIO=$(sha256sum "$WORK/audio.bin" | cut -d' ' -f1)
STREAM=$(sha256sum "$WORK/stream.bin" | cut -d' ' -f1)
URL="http://127.0.0.1:$PORT/radio"

# The recording is named after the stream title: the one song file of the folder.
CHECK_CMD='cat "$OUT_DIR"/*.mp3 | sha256sum | cut -d" " -f1' \
  tool sq-fetch "$AUDIO" "" "$FETCH" --radio --dir "$OUT_DIR" "$URL"
tool curl "$STREAM" "$OUT_DIR/radio" curl -s -H "Icy-MetaData: 1" -o "$OUT_DIR/radio" "$URL"

rounds

report "ICY, ${MIB} MiB, metaint 16000" "sq-fetch" "curl"
