#!/usr/bin/env bash
# Builds deflate_digest (digest.cpp) against the compressor of two revisions (a commit, or
# "work" for the work tree), runs both over the given files and compares what they print:
# the same lines mean the same output bytes for every input and setting of its table.
#   bench/deflate_ab/digest.sh CORPUS REVISION REVISION
# e.g. bench/deflate_ab/digest.sh build/corpus main work
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus="$1"
shift
[[ $# -eq 2 ]] || { echo "usage: $0 CORPUS REVISION REVISION" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for rev in "$@"; do
  tree="$work/$rev"
  mkdir -p "$tree"
  if [[ "$rev" == work ]]; then cp -r src "$tree/"; else git archive "$rev" src | tar -x -C "$tree"; fi
  c++ -O2 -DNDEBUG -std=c++20 -I"$tree/src" -o "$tree/deflate_digest" \
    bench/deflate_ab/digest.cpp "$tree"/src/deflate/*.cpp "$tree"/src/io/*.cpp
done
"$work/$1/deflate_digest" "$corpus"/* > "$work/$1.txt" &
"$work/$2/deflate_digest" "$corpus"/* > "$work/$2.txt"
wait
lines=$(wc -l < "$work/$1.txt")
if diff "$work/$1.txt" "$work/$2.txt"; then
  echo "same bytes: $lines outputs"
else
  echo "DIFFERENT bytes (of $lines outputs)" >&2
  exit 1
fi
