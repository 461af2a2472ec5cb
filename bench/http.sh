#!/usr/bin/env bash
# HTTP download benchmark on loopback: nginx serves a 1 GiB file from a temporary folder;
# sq-fetch with 1 and 4 connections, curl, wget and aria2c (4 connections) fetch it once each.
# Prints wall time, CPU time (user + system) and peak memory of each, then sq-fetch's ratios to
# each peer. Usage: bench/http.sh [BUILD_DIR]   (SQ_BENCH_MIB sets the size, default 1024)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
MIB=${SQ_BENCH_MIB:-1024}

for p in nginx curl wget aria2c /usr/bin/time sha256sum; do
  command -v "$p" >/dev/null 2>&1 || [ -x "$p" ] || { echo "missing: $p (make deps installs it)"; exit 1; }
done
[ -x "$FETCH" ] || cmake --build "$HERE/$BUILD" --target sq-fetch >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
NGINX_PID=""
cleanup() {
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx" "$WORK/out"
echo "making a ${MIB} MiB file ..."
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/www/big.bin"
WANT=$(sha256sum "$WORK/www/big.bin" | cut -d' ' -f1)

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<EOF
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
EOF
nginx -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
  sleep 0.1
done
URL="http://127.0.0.1:$PORT/big.bin"

declare -A WALL CPU MEM
run() {
  local name=$1 out=$2
  shift 2
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "$@" >"$WORK/run.log" 2>&1 || {
    echo "$name failed:"; tail -5 "$WORK/run.log"; exit 1; }
  local got
  got=$(sha256sum "$out" | cut -d' ' -f1)
  [ "$got" = "$WANT" ] || { echo "$name: wrong bytes"; exit 1; }
  read -r e u s m <"$WORK/time.txt"
  WALL[$name]=$e
  CPU[$name]=$(echo "$u + $s" | bc -l)
  MEM[$name]=$m
}

run sq-fetch-1 "$WORK/out/big.bin" "$FETCH" --connections 1 --dir "$WORK/out" "$URL"
run sq-fetch-4 "$WORK/out/big.bin" "$FETCH" --connections 4 --dir "$WORK/out" "$URL"
run curl "$WORK/out/big.bin" curl -s -o "$WORK/out/big.bin" "$URL"
run wget "$WORK/out/big.bin" wget -q -O "$WORK/out/big.bin" "$URL"
run aria2c-4 "$WORK/out/big.bin" aria2c -q -x4 -s4 -d "$WORK/out" -o big.bin "$URL"

printf '\n%-12s %10s %10s %12s\n' "tool" "wall s" "cpu s" "peak MiB"
for n in sq-fetch-1 sq-fetch-4 curl wget aria2c-4; do
  printf '%-12s %10.2f %10.2f %12.1f\n' "$n" "${WALL[$n]}" "${CPU[$n]}" "$(echo "${MEM[$n]} / 1024" | bc -l)"
done

ratio() { echo "scale=2; $1 / $2" | bc -l; }
printf '\nratios (sq-fetch / peer)  %-9s %8s %8s %8s\n' "peer" "wall" "cpu" "memory"
for ours in sq-fetch-1 sq-fetch-4; do
  for peer in curl wget aria2c-4; do
    printf '%-25s %-9s %8s %8s %8s\n' "$ours" "$peer" "$(ratio "${WALL[$ours]}" "${WALL[$peer]}")" \
      "$(ratio "${CPU[$ours]}" "${CPU[$peer]}")" "$(ratio "${MEM[$ours]}" "${MEM[$peer]}")"
  done
done
