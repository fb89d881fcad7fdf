#!/usr/bin/env bash
# Whether `binrepack images import` grows linearly with the folder: times the import of every
# PNG edited in folders of 1000 and 3000 TIMs (about 100 and 300 MB), ROUNDS rounds, the
# programs and the sizes alternating within each round, and prints each time, the medians, the
# ratio 3000 / 1000 of the medians (target: at most 3.5) and `uptime` beside them; then the
# getdents64 and total system calls of one import of 3000 (strace -c -f).
# Usage: bench/image/import_scaling.sh WORK_DIR [ROUNDS] BINREPACK...
#   (image_bench from build/release/bench; give a program built before a change to compare)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rounds=${2:-5}
shift 2
exes=("$@")
[ ${#exes[@]} -gt 0 ] || exes=("$top/build/release/binrepack")
bench=$top/build/release/bench/image_bench
sizes=(1000 3000)
rm -rf "$work"
for n in "${sizes[@]}"; do
  "$bench" make-folder "$work/$n/pristine" "$n" >/dev/null
  cp -r "$work/$n/pristine" "$work/$n/folder"
  "${exes[0]}" images export "$work/$n/folder" >/dev/null
  "$bench" edit-pngs "$work/$n/folder" >/dev/null
  mkdir -p "$work/$n/edited"
  cp "$work/$n"/folder/*.png "$work/$n/edited/"
done
restore() {  # N: the TIMs as before the import, the edited PNGs beside them
  cp "$work/$1"/pristine/*.tim "$work/$1/folder/"
  cp "$work/$1"/edited/*.png "$work/$1/folder/"
  sync
}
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
    for n in "${sizes[@]}"; do
      restore "$n"
      t=$(timed "${exes[$e]}" images import "$work/$n/folder")
      grep -q "^Imported $n, unchanged 0, refused 0" "$work/output.txt" ||
        { echo "unexpected: $(cat "$work/output.txt")"; exit 1; }
      times[$e,$n]+="$t "
      echo "round $round, program $e, $n pictures: $t s   ($(uptime | sed 's/.*load/load/'))"
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for e in "${!exes[@]}"; do
  m1=$(echo "${times[$e,1000]}" | median)
  m3=$(echo "${times[$e,3000]}" | median)
  echo "program $e (${exes[$e]}): median 1000 ${m1} s, 3000 ${m3} s, ratio $(echo "scale=2; $m3 / $m1" | bc)   ($(uptime | sed 's/.*load/load/'))"
  restore 3000
  strace -f -c -o "$work/strace.txt" "${exes[$e]}" images import "$work/3000/folder" >/dev/null
  echo "  one import of 3000: getdents64 $(awk '$NF == "getdents64" {print $4}' "$work/strace.txt"), system calls $(awk '$NF == "total" {print $4}' "$work/strace.txt")"
done
