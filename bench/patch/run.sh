#!/bin/bash
# The patch benchmark, run by hand (not by the tests): a 700 MB raw Mode 2 image made by
# disc_bench holding a 20 MB archive, and the same image with the archive rebuilt after 5% of
# its entries were edited. binrepack's VCDIFF and PPF patches against xdelta3's: sizes, times
# and peak memory (/usr/bin/time -v). Then memory alone on a 4 GiB generated file.
#
#   bench/patch/run.sh [BUILD_DIR] [WORK_DIR]
#     BUILD_DIR: a build with BINREPACK_BENCH (default build/bench); WORK_DIR (default
#     /tmp/binrepack_patch_bench) needs some 10 GB free.
set -euo pipefail
build=${1:-build/bench}
work=${2:-/tmp/binrepack_patch_bench}
br=$build/binrepack
mkdir -p "$work"
work=$(cd "$work" && pwd)

# Runs a command under /usr/bin/time -v; prints its wall time and peak memory.
timed() {
  local label=$1
  shift
  /usr/bin/time -v "$@" >"$work/out.txt" 2>"$work/time.txt" || { cat "$work/out.txt" "$work/time.txt"; exit 1; }
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$work/time.txt" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$work/time.txt" | awk '{print $NF}')
  printf '%-34s %10s s  %8d MB\n' "$label" "$wall" $((rss / 1024))
}

size_of() { stat -c %s "$1"; }

if [ ! -f "$work/modified.bin" ]; then
  "$build/bench/patch_bench" make-archive "$work/archive.bin"
  # 610 MB of 2048-byte sectors make a raw image of about 700 MB.
  "$build/bench/disc_bench" make-image "$work/disc" 20 610 >/dev/null
  cp "$work/disc/disc.bin" "$work/original.bin"
  "$br" disc replace --relocate "$work/original.bin" /BIG.DAT "$work/archive.bin" >/dev/null
  rm -rf "$work/archive.bin_extract"
  "$br" unpack -q "$work/archive.bin"
  "$build/bench/patch_bench" edit "$work/archive.bin_extract" 5
  "$br" pack -q --no-backup "$work/archive.bin" 2>/dev/null  # the generated TIMs draw warnings
  cp "$work/original.bin" "$work/modified.bin"
  "$br" disc replace --relocate "$work/modified.bin" /BIG.DAT "$work/archive.bin" >/dev/null
fi
o=$work/original.bin
m=$work/modified.bin
echo "original $(size_of "$o") bytes, modified $(size_of "$m") bytes, $(cmp -l "$o" "$m" | wc -l) bytes differ"
cat "$o" "$m" >/dev/null  # both in the page cache for every run

timed "binrepack patch create (VCDIFF)" "$br" patch create "$o" "$m" "$work/ours.xdelta"
timed "xdelta3 -e" xdelta3 -e -f -s "$o" "$m" "$work/plain.xdelta"
timed "xdelta3 -9 -S lzma -e" xdelta3 -e -f -9 -S lzma -s "$o" "$m" "$work/best.xdelta"
timed "binrepack patch create (PPF)" "$br" patch create --undo "$o" "$m" "$work/ours.ppf" || true
timed "binrepack patch apply (VCDIFF)" "$br" patch apply "$work/ours.xdelta" "$o" "$work/out_ours.bin"
cmp "$work/out_ours.bin" "$m"
timed "xdelta3 -d (our patch)" xdelta3 -d -f -s "$o" "$work/ours.xdelta" "$work/out_theirs.bin"
cmp "$work/out_theirs.bin" "$m"
timed "xdelta3 -d (xdelta3 -e's patch)" xdelta3 -d -f -s "$o" "$work/plain.xdelta" "$work/out_theirs.bin"
timed "binrepack apply (xdelta3 -e's)" "$br" patch apply "$work/plain.xdelta" "$o" "$work/out_ours.bin"
cmp "$work/out_ours.bin" "$m"
if [ -f "$work/ours.ppf" ]; then
  timed "binrepack patch apply (PPF)" "$br" patch apply "$work/ours.ppf" "$o" "$work/out_ppf.bin"
  cmp "$work/out_ppf.bin" "$m"
fi
echo
printf '%-34s %12s bytes\n' "binrepack VCDIFF" "$(size_of "$work/ours.xdelta")"
printf '%-34s %12s bytes\n' "xdelta3 -e" "$(size_of "$work/plain.xdelta")"
printf '%-34s %12s bytes\n' "xdelta3 -9 -S lzma" "$(size_of "$work/best.xdelta")"
[ -f "$work/ours.ppf" ] && printf '%-34s %12s bytes\n' "binrepack PPF (with undo)" "$(size_of "$work/ours.ppf")"
rm -f "$work"/out_*.bin

# 4 GiB: a sparse original and a copy with changes at its start, middle and end.
big=$work/big_original.bin
bigm=$work/big_modified.bin
if [ ! -f "$bigm" ]; then
  truncate -s 4G "$big"
  head -c 1000000 /dev/urandom | dd of="$big" bs=1M seek=100 conv=notrunc status=none
  cp --sparse=always "$big" "$bigm"
  for at in 0 2048 4095; do
    head -c 200000 /dev/urandom | dd of="$bigm" bs=1M seek=$at conv=notrunc status=none
  done
fi
echo
timed "4 GiB: patch create (VCDIFF)" "$br" patch create "$big" "$bigm" "$work/big.xdelta"
timed "4 GiB: patch apply (VCDIFF)" "$br" patch apply "$work/big.xdelta" "$big" "$work/big_out.bin"
cmp "$work/big_out.bin" "$bigm"
rm -f "$work/big_out.bin"
timed "4 GiB: patch create (PPF)" "$br" patch create "$big" "$bigm" "$work/big.ppf"
timed "4 GiB: patch apply (PPF)" "$br" patch apply "$work/big.ppf" "$big" "$work/big_out.bin"
cmp "$work/big_out.bin" "$bigm"
rm -f "$work/big_out.bin"
printf '%-34s %12s bytes\n' "4 GiB VCDIFF" "$(size_of "$work/big.xdelta")"
printf '%-34s %12s bytes\n' "4 GiB PPF" "$(size_of "$work/big.ppf")"
