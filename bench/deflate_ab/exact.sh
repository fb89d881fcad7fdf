#!/usr/bin/env bash
# Builds deflate_exact against the compressor of two revisions (a commit, or "work" for the
# work tree) and compares their results over the corpus, its slices and generated hostile
# inputs with every preset, block kind, Deflate64, window size (powers of 2 and not), candidate
# budgets set by hand, lazy matching off, Adler-32, a progress handler and short reads. Prints
# the lines that differ and exits 1 if any does.
#   bench/deflate_ab/exact.sh CORPUS OLD NEW      e.g. bench/deflate_ab/exact.sh build/corpus main work
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus="$1" old="$2" new="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/deflate_ab/build_revision.sh
for rev in "$old" "$new"; do
  build_revision "$work" "$rev" deflate_exact bench/deflate_ab/deflate_exact.cpp &
done
wait
"$work/$old/deflate_exact" "$corpus"/* > "$work/old.txt" &
"$work/$new/deflate_exact" "$corpus"/* > "$work/new.txt" &
wait
echo "$(wc -l < "$work/old.txt") results each"
if diff "$work/old.txt" "$work/new.txt"; then
  echo "identical"
else
  exit 1
fi
