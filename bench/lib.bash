# Shared helpers of the benchmark scripts (sourced). A script names its tools with `tool`, then
# `rounds` runs SQ_BENCH_ROUNDS rounds (default 3) in which every tool runs once, in turn
# (A, B, A, B, ...), so that a machine drifting during the run weighs on all of them alike.
# Every run's output must be byte-identical to the expected file. `report` prints each tool's
# median wall time, CPU time (user + system) and peak memory, and for ours against each peer
# the median of the per-round ratios.
BENCH_ROUNDS=${SQ_BENCH_ROUNDS:-3}
declare -A CMD WANT_SUM OUT_FILE CHECK WALL CPU MEM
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

# tool NAME WANT_SHA256 OUTPUT_FILE COMMAND...: a tool of the rounds. CHECK_CMD, when set, is
# run after the tool instead of hashing OUTPUT_FILE and prints the hash to compare.
tool() {
  local name=$1
  WANT_SUM[$name]=$2
  OUT_FILE[$name]=$3
  shift 3
  CMD[$name]=$(printf '%q ' "$@")
  CHECK[$name]=${CHECK_CMD:-}
  ORDER+=("$name")
}

# One run of a tool; appends its wall, CPU and memory figures to the tool's lists. OUT_DIR is
# emptied first.
run_once() {
  local name=$1 got e u s m
  rm -rf "$OUT_DIR" && mkdir -p "$OUT_DIR"
  sync
  eval "/usr/bin/time -f '%e %U %S %M' -o \"\$WORK/time.txt\" ${CMD[$name]}" >"$WORK/run.log" 2>&1 || {
    echo "$name failed:"; tail -5 "$WORK/run.log"; exit 1; }
  if [ -n "${CHECK[$name]}" ]; then
    got=$(eval "${CHECK[$name]}")
  else
    got=$(sha256sum "${OUT_FILE[$name]}" | cut -d' ' -f1)
  fi
  [ "$got" = "${WANT_SUM[$name]}" ] || { echo "$name: wrong bytes ($got)"; tail -5 "$WORK/run.log"; exit 1; }
  read -r e u s m <"$WORK/time.txt"
  WALL[$name]+="$e "
  CPU[$name]+="$(echo "$u + $s" | bc -l) "
  MEM[$name]+="$m "
}

# RUN_GAP, when set, is the seconds to wait before each run (for a server that needs them
# between clients).
rounds() {
  local r n
  for ((r = 1; r <= BENCH_ROUNDS; r++)); do
    for n in "${ORDER[@]}"; do
      [ -n "${RUN_GAP:-}" ] && sleep "$RUN_GAP"
      run_once "$n"
    done
  done
}

# The median of a list of figures.
middle() { printf '%s\n' $1 | median; }

# The median over the rounds of ours / peer, from two lists of per-round figures.
pair_ratio() {
  local -a a=($1) b=($2)
  local i
  for i in "${!a[@]}"; do echo "scale=4; ${a[$i]} / ${b[$i]}" | bc -l; done | median
}

# report TITLE "OURS..." "PEERS...": the table of every tool run, then ours / each peer.
report() {
  local title=$1 ours=$2 peers=$3 n o p
  printf '\n%s (medians of %d rounds, tools in turn)\n%-14s %10s %10s %12s\n' "$title" "$BENCH_ROUNDS" \
    "tool" "wall s" "cpu s" "peak MiB"
  for n in "${ORDER[@]}"; do
    printf '%-14s %10.2f %10.2f %12.1f\n' "$n" "$(middle "${WALL[$n]}")" "$(middle "${CPU[$n]}")" \
      "$(echo "$(middle "${MEM[$n]}") / 1024" | bc -l)"
  done
  printf '\nratios (ours / peer, median of the rounds) %-10s %8s %8s %8s\n' "peer" "wall" "cpu" "memory"
  for o in $ours; do
    for p in $peers; do
      printf '%-42s %-10s %8.2f %8.2f %8.2f\n' "$o" "$p" "$(pair_ratio "${WALL[$o]}" "${WALL[$p]}")" \
        "$(pair_ratio "${CPU[$o]}" "${CPU[$p]}")" "$(pair_ratio "${MEM[$o]}" "${MEM[$p]}")"
    done
  done
}

# start_peer NAME COMMAND...: a server of the benchmark, started in the background; waits for
# the first line it prints (its address, or "ready") into PEER_LINE. stop_peers ends every one.
PEER_PIDS=()
start_peer() {
  local name=$1 log="$WORK/peer-$1.log"
  shift
  : >"$log"
  "$@" >"$log" 2>&1 &
  PEER_PIDS+=($!)
  for _ in $(seq 1200); do
    if [ "$(wc -l <"$log")" -ge 1 ]; then
      PEER_LINE=$(head -1 "$log")
      return 0
    fi
    kill -0 "${PEER_PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not start:"
  cat "$log"
  exit 1
}

stop_peers() {
  local p
  for p in "${PEER_PIDS[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  PEER_PIDS=()
}

# The packets of each stream of a media file as ffprobe reads them: "codec=count ..." sorted.
probe_counts() {
  ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 "$1" 2>/dev/null |
    awk -F, 'NF == 2 { print $1 "=" $2 }' | sort | tr '\n' ' ' | sed 's/ $//'
}

# counts_within FILE "WANT" PERMILLE TOOL: "ok" when the file holds the streams of WANT
# (probe_counts's form) and of each stream at least PERMILLE/1000 of its packets and never more;
# else what it holds. What it holds goes into $WORK/held.txt under the tool's name.
counts_within() {
  local got
  got=$(probe_counts "$1")
  echo "$4: $got" >>"$WORK/held.txt"
  awk -v got="$got" -v want="$2" -v pm="$3" 'BEGIN {
    n = split(want, w, " "); m = split(got, g, " ")
    if (n != m || n == 0) { print "holds: " got; exit }
    for (i = 1; i <= n; i++) {
      split(w[i], a, "="); split(g[i], b, "=")
      if (a[1] != b[1] || b[2] + 0 > a[2] + 0 || b[2] * 1000 < a[2] * pm) { print "holds: " got; exit }
    }
    print "ok" }'
}

# The packets each tool's files held over the rounds (each different line once).
report_held() {
  printf '\npackets held (source: %s)\n' "$1"
  sort -u "$WORK/held.txt"
}
