#!/usr/bin/env bash
# HTTP download benchmark on loopback: nginx serves a 1 GiB file from a temporary folder;
# sq-fetch with 1, 4 and 16 connections, curl, wget and aria2c (4 and 16 connections) fetch it.
# Prints wall time, CPU time (user + system) and peak memory of each, then sq-fetch's ratios to
# each peer. Usage: bench/http.sh [BUILD_DIR]   (SQ_BENCH_MIB sets the size, default 1024;
# SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
MIB=${SQ_BENCH_MIB:-1024}
. "$HERE/bench/lib.bash"

need nginx curl wget aria2c /usr/bin/time sha256sum bc
[ -x "$FETCH" ] || cmake --build "$HERE/$BUILD" --target sq-fetch >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
NGINX_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx"
echo "HTTP: making a ${MIB} MiB file ..."
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
WANT=$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)

PORT=$(free_port)
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  keepalive_timeout 0;
  server { listen 127.0.0.1:$PORT; root $WORK/www; location / { } }
}
CONF
nginx -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
wait_port "$PORT"
URL="http://127.0.0.1:$PORT/big.bin"
OUT="$OUT_DIR/big.bin"

for c in 1 4 16; do
  tool sq-fetch-$c "$WANT" "$OUT" "$FETCH" --connections $c --dir "$OUT_DIR" "$URL"
done
tool curl "$WANT" "$OUT" curl -s -o "$OUT" "$URL"
tool wget "$WANT" "$OUT" wget -q -O "$OUT" "$URL"
for c in 4 16; do
  tool aria2c-$c "$WANT" "$OUT" aria2c -q -x$c -s$c --min-split-size=1M -d "$OUT_DIR" -o big.bin "$URL"
done

rounds

report "HTTP, ${MIB} MiB" "sq-fetch-1 sq-fetch-4 sq-fetch-16" "curl wget aria2c-4 aria2c-16"
