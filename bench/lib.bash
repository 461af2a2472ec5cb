# Shared helpers of the benchmark scripts (sourced). Each tool runs SQ_BENCH_ROUNDS times
# (default 3); the median wall time, CPU time (user + system) and peak memory are kept, and
# every round's output must be byte-identical to the expected file.
BENCH_ROUNDS=${SQ_BENCH_ROUNDS:-3}
declare -A WALL CPU MEM
ORDER=()

need() {
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || [ -x "$p" ] || { echo "missing: $p (make deps installs it)"; exit 1; }
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1"; exit 1
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run NAME WANT_SHA256 OUTPUT_FILE COMMAND...: OUT_DIR is emptied before each round; CHECK_CMD,
# when set, is run instead of hashing OUTPUT_FILE and prints the hash to compare.
run() {
  local name=$1 want=$2 out=$3
  shift 3
  local walls="" cpus="" mems="" r got e u s m
  for ((r = 1; r <= BENCH_ROUNDS; r++)); do
    rm -rf "$OUT_DIR" && mkdir -p "$OUT_DIR"
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "$@" >"$WORK/run.log" 2>&1 || {
      echo "$name failed:"; tail -5 "$WORK/run.log"; exit 1; }
    if [ -n "${CHECK_CMD:-}" ]; then got=$(eval "$CHECK_CMD"); else got=$(sha256sum "$out" | cut -d' ' -f1); fi
    [ "$got" = "$want" ] || { echo "$name: wrong bytes"; tail -5 "$WORK/run.log"; exit 1; }
    read -r e u s m <"$WORK/time.txt"
    walls+="$e"$'\n'; cpus+="$(echo "$u + $s" | bc -l)"$'\n'; mems+="$m"$'\n'
  done
  WALL[$name]=$(printf '%s' "$walls" | median)
  CPU[$name]=$(printf '%s' "$cpus" | median)
  MEM[$name]=$(printf '%s' "$mems" | median)
  ORDER+=("$name")
}

ratio() { echo "scale=2; $1 / $2" | bc -l; }

# report TITLE "OURS..." "PEERS...": the table of every tool run, then ours / each peer.
report() {
  local title=$1 ours=$2 peers=$3 n o p
  printf '\n%s (medians of %d rounds)\n%-14s %10s %10s %12s\n' "$title" "$BENCH_ROUNDS" "tool" "wall s" "cpu s" "peak MiB"
  for n in "${ORDER[@]}"; do
    printf '%-14s %10.2f %10.2f %12.1f\n' "$n" "${WALL[$n]}" "${CPU[$n]}" "$(echo "${MEM[$n]} / 1024" | bc -l)"
  done
  printf '\nratios (ours / peer)        %-10s %8s %8s %8s\n' "peer" "wall" "cpu" "memory"
  for o in $ours; do
    for p in $peers; do
      printf '%-27s %-10s %8s %8s %8s\n' "$o" "$p" "$(ratio "${WALL[$o]}" "${WALL[$p]}")" \
        "$(ratio "${CPU[$o]}" "${CPU[$p]}")" "$(ratio "${MEM[$o]}" "${MEM[$p]}")"
    done
  done
}
