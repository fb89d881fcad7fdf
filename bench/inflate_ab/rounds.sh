#!/usr/bin/env bash
# Builds the decompressor of each revision given (a commit, or "work" for the work tree) as a
# shared object and times them all with libdeflate (+ its CRC-32) in one process, in ROUNDS
# alternating rounds (see inflate_rounds.cpp). Pin it to one core on a shared machine.
#   bench/inflate_ab/rounds.sh ROUNDS CORPUS SIZES REVISION...
#   e.g. taskset -c 5 bench/inflate_ab/rounds.sh 201 build/corpus 0 main work
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="$1" corpus="$2" sizes="$3"
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/deflate_ab/build_revision.sh
builds=()
for rev in "$@"; do
  # A revision given twice is built twice: the two copies show how far the figures move alone.
  slot="$work/${#builds[@]}"
  mkdir -p "$slot"
  build_revision "$slot" "$rev" inflate.so "$PWD/bench/inflate_ab/inflate_so.cpp" \
    -flto=auto -fPIC -shared -fvisibility=hidden -Wl,-Bsymbolic &
  builds+=("$slot/$rev/inflate.so")
done
wait
c++ -O2 -std=c++20 -Itests -o "$work/inflate_rounds" bench/inflate_ab/inflate_rounds.cpp -ldeflate -lz -ldl
"$work/inflate_rounds" "$rounds" "$corpus" "$sizes" "${builds[@]}"
