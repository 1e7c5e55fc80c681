# Paired timing that the benchmarks share (sourced by them).

# bench_pairs RUNS "OURS COMMAND" "PEER COMMAND": runs the two command lines
# alternately RUNS times (output thrown away), each timed in processor
# seconds (user + system), so that both see the same load of a shared
# machine. Prints the peer's command, every pair, both medians and the median
# of the pairs' ratios (ours / peer; below 1: faster), and sets
# PAIRS_MEDIAN_RATIO. Fails when a command fails.
bench_pairs() {
  local runs=$1 ours=$2 peer=$3 i a b
  local tfile
  tfile=$(mktemp)
  echo "peer: $peer"
  : > "$tfile.pairs"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%U %S" -o "$tfile" bash -c "$ours" > /dev/null 2>&1 || { echo "failed: $ours" >&2; rm -f "$tfile" "$tfile.pairs"; return 1; }
    a=$(awk '{ printf "%.3f", $1 + $2 }' "$tfile")
    /usr/bin/time -f "%U %S" -o "$tfile" bash -c "$peer" > /dev/null 2>&1 || { echo "failed: $peer" >&2; rm -f "$tfile" "$tfile.pairs"; return 1; }
    b=$(awk '{ printf "%.3f", $1 + $2 }' "$tfile")
    echo "$a $b" >> "$tfile.pairs"
    echo "  pair $((i + 1)): ours $a s, peer $b s"
  done
  median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  local mo mp
  mo=$(awk '{ print $1 }' "$tfile.pairs" | median)
  mp=$(awk '{ print $2 }' "$tfile.pairs" | median)
  PAIRS_MEDIAN_RATIO=$(awk '{ if ($2 > 0) print $1 / $2 }' "$tfile.pairs" | median)
  printf 'median processor seconds: ours %s, peer %s; median ratio ours/peer %.2f (%d pairs)\n' "$mo" "$mp" "$PAIRS_MEDIAN_RATIO" "$runs"
  rm -f "$tfile" "$tfile.pairs"
}
