#!/usr/bin/env bash
# FTP download benchmark on loopback: vsftpd serves a 500 MiB file anonymously from a temporary
# folder; sq-fetch and aria2c with 1 and 4 connections and curl fetch it. Prints wall time, CPU
# time (user + system) and peak memory of each, then sq-fetch's ratios to each peer.
# Usage: bench/ftp.sh [BUILD_DIR]   (SQ_BENCH_FTP_MIB sets the size, default 500;
# SQ_BENCH_ROUNDS the rounds, default 3)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")/.." && pwd)
FETCH="$HERE/$BUILD/bench/sq-fetch"
MIB=${SQ_BENCH_FTP_MIB:-500}
. "$HERE/bench/lib.bash"

VSFTPD=$(command -v vsftpd || echo /usr/sbin/vsftpd)
need "$VSFTPD" curl aria2c /usr/bin/time sha256sum bc
[ -x "$FETCH" ] || cmake --build "$HERE/$BUILD" --target sq-fetch >/dev/null

WORK=$(mktemp -d /tmp/sq-bench-XXXXXX)
OUT_DIR="$WORK/out"
FTPD_PID=""
cleanup() {
  [ -n "$FTPD_PID" ] && kill "$FTPD_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The server reads the folder as an unprivileged user: the way to it must be passable.
chmod 0755 "$WORK"
mkdir -p "$WORK/ftp" "$WORK/empty"
echo "FTP: making a ${MIB} MiB file ..."
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/ftp/big.bin"
chmod 0644 "$WORK/ftp/big.bin"
WANT=$(sha256sum "$WORK/ftp/big.bin" | cut -d' ' -f1)

PORT=$(free_port)
cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$PORT
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$WORK/ftp
ftp_username=daemon
secure_chroot_dir=$WORK/empty
write_enable=NO
seccomp_sandbox=NO
connect_from_port_20=NO
pasv_enable=YES
pasv_address=127.0.0.1
max_per_ip=0
max_clients=64
CONF
chmod 0600 "$WORK/vsftpd.conf"
"$VSFTPD" "$WORK/vsftpd.conf" >"$WORK/vsftpd.log" 2>&1 &
FTPD_PID=$!
wait_port "$PORT"
URL="ftp://127.0.0.1:$PORT/big.bin"
OUT="$OUT_DIR/big.bin"

for c in 1 4; do
  tool sq-fetch-$c "$WANT" "$OUT" "$FETCH" --connections $c --dir "$OUT_DIR" "$URL"
done
tool curl "$WANT" "$OUT" curl -s -o "$OUT" "$URL"
for c in 1 4; do
  tool aria2c-$c "$WANT" "$OUT" aria2c -q -x$c -s$c --min-split-size=1M -d "$OUT_DIR" -o big.bin "$URL"
done

rounds

report "FTP, ${MIB} MiB" "sq-fetch-1 sq-fetch-4" "curl aria2c-1 aria2c-4"
