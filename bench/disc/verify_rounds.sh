#!/usr/bin/env bash
# `binrepack disc verify` of a 700 MB raw image (bench/disc's make-image) against the time of
# reading the image (dd into a buffer, the file in the page cache), ROUNDS rounds, the commands
# alternating within each round; prints each time with `uptime`, the medians and each program's
# median over the read's (target: at most 4). The programs' outputs must be the same.
# Usage: bench/disc/verify_rounds.sh WORK_DIR [ROUNDS] BINREPACK...   (disc_bench from build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rounds=${2:-5}
shift 2
exes=("$@")
[ ${#exes[@]} -gt 0 ] || exes=("$top/build/release/binrepack")
[ -f "$work/disc.bin" ] || "$top/build/release/bench/disc_bench" make-image "$work" 100 700
image=$work/disc.bin
cat "$image" >/dev/null  # into the page cache
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/output.txt" 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
declare -A times
for round in $(seq "$rounds"); do
  t=$(timed dd if="$image" of=/dev/null bs=1M)
  times[read]+="$t "
  echo "round $round, read: $t s   ($(uptime | sed 's/.*load/load/'))"
  for e in "${!exes[@]}"; do
    t=$(timed "${exes[$e]}" disc verify "$image")
    times[$e]+="$t "
    if [ -f "$work/first.txt" ]; then
      cmp -s "$work/output.txt" "$work/first.txt" || { echo "outputs differ"; exit 1; }
    else
      cp "$work/output.txt" "$work/first.txt"
    fi
    echo "round $round, program $e: $t s   ($(uptime | sed 's/.*load/load/'))"
  done
done
rm -f "$work/first.txt"
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
read_median=$(echo "${times[read]}" | median)
echo "read: median $read_median s"
for e in "${!exes[@]}"; do
  m=$(echo "${times[$e]}" | median)
  echo "program $e (${exes[$e]}): median $m s, $(echo "scale=2; $m / $read_median" | bc) times the read   ($(uptime | sed 's/.*load/load/'))"
done
