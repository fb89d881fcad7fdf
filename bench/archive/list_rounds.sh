#!/usr/bin/env bash
# `binrepack list` and `list --json` of a large archive (archive_bench make-archive, 10,000
# entries, about 600 MB, 1 GB unpacked), ROUNDS rounds, the programs alternating within each
# round; prints each time with `uptime`, the medians, and checks that every program prints the
# same bytes. Give a program built before a change first to compare.
# Usage: bench/archive/list_rounds.sh WORK_DIR [ROUNDS] BINREPACK...
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rounds=${2:-5}
shift 2
exes=("$@")
[ ${#exes[@]} -gt 0 ] || exes=("$top/build/release/binrepack")
mkdir -p "$work"
archive=$work/big.bin
[ -f "$archive" ] || "$top/build/release/bench/archive_bench" make-archive "$archive" 10000
cat "$archive" >/dev/null  # into the page cache
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/output.txt"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
declare -A times
for round in $(seq "$rounds"); do
  for e in "${!exes[@]}"; do
    for form in text json; do
      if [ $form = json ]; then t=$(timed "${exes[$e]}" list --json "$archive"); else t=$(timed "${exes[$e]}" list "$archive"); fi
      times[$e,$form]+="$t "
      if [ -f "$work/first.$form" ]; then
        cmp -s "$work/output.txt" "$work/first.$form" || { echo "outputs differ ($form)"; exit 1; }
      else
        cp "$work/output.txt" "$work/first.$form"
      fi
      echo "round $round, program $e, $form: $t s   ($(uptime | sed 's/.*load/load/'))"
    done
  done
done
rm -f "$work"/first.*
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for e in "${!exes[@]}"; do
  echo "program $e (${exes[$e]}): median list $(echo "${times[$e,text]}" | median) s, list --json $(echo "${times[$e,json]}" | median) s   ($(uptime | sed 's/.*load/load/'))"
done
echo "every program printed the same bytes"
