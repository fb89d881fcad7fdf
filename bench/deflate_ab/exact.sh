#!/usr/bin/env bash
# Builds deflate_exact against the compressor of two revisions (a commit, or "work" for the
# work tree) and compares their results over the corpus, its slices and generated hostile
# inputs with every preset, block kind, Deflate64, window size (powers of 2 and not), candidate
# budgets set by hand, lazy matching off, Adler-32, a progress handler and short reads. NEW is
# also compared with BASELINE (default c1fa545, the last revision before the compressor kept
# its matches apart from their literals, whose streams all decode), so that a fault OLD and NEW
# share is not taken for identity; and every plain deflate stream of NEW must decode with zlib
# to its input. Prints the lines that differ and exits 1 if any does or a stream is broken.
#   bench/deflate_ab/exact.sh CORPUS OLD NEW [BASELINE]
#   e.g. bench/deflate_ab/exact.sh build/corpus main work
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus="$1" old="$2" new="$3" baseline="${4:-c1fa545}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/deflate_ab/build_revision.sh
revs=("$old" "$new")
[[ "$baseline" != "$old" && "$baseline" != "$new" ]] && revs+=("$baseline")
for rev in "${revs[@]}"; do
  build_revision "$work" "$rev" deflate_exact bench/deflate_ab/deflate_exact.cpp -lz &
done
wait
for rev in "${revs[@]}"; do
  "$work/$rev/deflate_exact" "$corpus"/* > "$work/$rev.txt" &
done
wait
echo "$(wc -l < "$work/$new.txt") results each"
status=0
for against in "$old" "$baseline"; do
  [[ "$against" == "$new" ]] && continue
  if diff "$work/$against.txt" "$work/$new.txt"; then
    echo "identical to $against"
  else
    echo "differs from $against"
    status=1
  fi
done
broken=$(grep -c ' BROKEN$' "$work/$new.txt" || true)
if [[ "$broken" != 0 ]]; then
  echo "$new writes $broken streams that zlib does not decode to their input"
  status=1
fi
exit "$status"
