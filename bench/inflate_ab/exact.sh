#!/usr/bin/env bash
# Builds the decompressor of two revisions (a commit, or "work" for the work tree) as shared
# objects and decodes the same CASES streams (zlib's, of slices of the corpus, most of them
# mutated) with both: output, result, sizes, source position and error text must all agree.
#   bench/inflate_ab/exact.sh CASES CORPUS OLD NEW    e.g. bench/inflate_ab/exact.sh 300000 build/corpus main work
set -euo pipefail
cd "$(dirname "$0")/../.."
cases="$1" corpus="$2" old="$3" new="$4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/deflate_ab/build_revision.sh
for rev in "$old" "$new"; do
  build_revision "$work" "$rev" inflate.so bench/inflate_ab/inflate_so.cpp \
    -flto=auto -fPIC -shared -fvisibility=hidden -Wl,-Bsymbolic &
done
wait
c++ -O2 -std=c++20 -Itests -o "$work/inflate_exact" bench/inflate_ab/inflate_exact.cpp -lz -ldl
"$work/inflate_exact" "$work/$old/inflate.so" "$work/$new/inflate.so" "$cases" "$corpus"/*
