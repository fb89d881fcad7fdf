#!/usr/bin/env bash
# The system calls `binrepack disc replace` makes to put a 100 MB file into a 700 MB raw image
# (bench/disc's make-image), counted with strace -c -f, for each program given, each from a
# fresh copy of the same image; the images they write are compared byte for byte.
# Usage: bench/disc/replace_reads.sh WORK_DIR BINREPACK...   (disc_bench from build/release)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
shift
[ -f "$work/disc.bin" ] || "$top/build/release/bench/disc_bench" make-image "$work" 100 700
first=""
for exe in "$@"; do
  cp "$work/disc.bin" "$work/copy.bin"
  strace -f -c -o "$work/strace.txt" "$exe" disc replace "$work/copy.bin" /BIG.DAT "$work/new.dat" >/dev/null
  count() { awk -v name="$1" '$NF == name {print $4}' "$work/strace.txt"; }
  echo "$exe: read $(count read), lseek $(count lseek), write $(count write), all $(awk '$NF == "total" {print $4}' "$work/strace.txt")"
  sum=$(md5sum <"$work/copy.bin")
  if [ -z "$first" ]; then first=$sum; elif [ "$sum" != "$first" ]; then echo "the images differ"; exit 1; fi
done
echo "every program wrote the same image ($first)"
