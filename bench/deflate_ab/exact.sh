#!/usr/bin/env bash
# Builds deflate_exact against the compressor of two revisions (a commit, or "work" for the
# work tree) and compares their results over the corpus, its slices and generated hostile
# inputs with every preset, block kind, Deflate64, window size (powers of 2 and not), lazy
# matching off, Adler-32, a progress handler and short reads. Prints the lines that differ and
# exits 1 if any does.
#   bench/deflate_ab/exact.sh CORPUS OLD NEW      e.g. bench/deflate_ab/exact.sh build/corpus main work
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus="$1" old="$2" new="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for rev in "$old" "$new"; do
  tree="$work/$rev"
  mkdir -p "$tree"
  if [[ "$rev" == work ]]; then cp -r src "$tree/"; else git archive "$rev" src | tar -x -C "$tree"; fi
  c++ -O2 -std=c++20 -I"$tree/src" -o "$tree/deflate_exact" \
    bench/deflate_ab/deflate_exact.cpp "$tree"/src/deflate/*.cpp "$tree"/src/io/*.cpp &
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
