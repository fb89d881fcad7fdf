#!/bin/bash
# One-thread unpack against what it cannot avoid: its inflate work plus the floor of the file
# system (unpack_floor), measured in the same minutes on the file system of DIR:
#
#   bench/unpack_floor/one_thread.sh build/release DIR [ROUNDS] [CORE]
#
# e.g. DIR on ext4 (/tmp) and on tmpfs (/dev/shm). Each round runs, pinned to CORE (12 by
# default), `archive_bench unpack-overhead 3` (one-thread unpack of the generated 1000-entry
# archive into an empty folder in DIR, against the same inflate work in memory) and
# unpack_floor over the same archive and files, their order reversed every other round, and
# prints unpack / (inflate + floor) for the round; then the medians of ROUNDS rounds (5 by
# default), with the load beside each round.
set -euo pipefail
build=${1:?usage: one_thread.sh BUILD_DIR DIR [ROUNDS] [CORE]}
dir=${2:?usage: one_thread.sh BUILD_DIR DIR [ROUNDS] [CORE]}
rounds=${3:-5}
core=${4:-12}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cc -O2 -o "$dir/unpack_floor" "$here/unpack_floor.c"
"$build/bench/archive_bench" make-archive "$dir/big.bin" >/dev/null
rm -rf "$dir/big.bin_extract"
"$build/binrepack" unpack -q "$dir/big.bin" "$dir/big.bin_extract"
ratios=()
unpacks=()
sums=()
overhead() {
  BINREPACK_BENCH_DIR=$dir taskset -c "$core" "$build/bench/archive_bench" unpack-overhead 3 |
    sed -n 's/.*wall \([0-9.]*\) ms against inflate.s \([0-9.]*\) .*/\1 \2/p'
}
floor() {
  taskset -c "$core" "$dir/unpack_floor" "$dir/big.bin" "$dir/big.bin_extract" 3 |
    sed -n 's/^floor.*: \([0-9.]*\) ms.*/\1/p'
}
for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    read -r unpack inflate <<<"$(overhead)"
    f=$(floor)
  else
    f=$(floor)
    read -r unpack inflate <<<"$(overhead)"
  fi
  ratio=$(awk -v u="$unpack" -v i="$inflate" -v f="$f" 'BEGIN{printf "%.3f", u / (i + f)}')
  echo "round $((r + 1)): unpack $unpack ms, inflate $inflate ms, floor $f ms: $ratio;" \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
  ratios+=("$ratio")
  unpacks+=("$unpack")
  sums+=("$(awk -v i="$inflate" -v f="$f" 'BEGIN{print i + f}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "$(stat -f -c %T "$dir"): median unpack $(median "${unpacks[@]}") ms, inflate + floor" \
  "$(median "${sums[@]}") ms, ratio $(median "${ratios[@]}") (target at most 1.05)"
rm -rf "$dir/big.bin_extract" "$dir/big.bin_extract_floor" "$dir/big.bin" "$dir/unpack_floor"
