#!/usr/bin/env bash
# Builds deflate_ab against the compressor of each given revision (a commit, or "work" for
# the work tree) and runs the builds in alternating rounds over the corpus; prints per
# revision the median over the rounds of our time / libdeflate level 6's.
#   bench/deflate_ab/rounds.sh ROUNDS [-s] CORPUS REVISION...
# e.g. bench/deflate_ab/rounds.sh 7 build/corpus bd93d36 work
#      bench/deflate_ab/rounds.sh 7 -s build/corpus bd93d36 work     (the small inputs)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds="$1"
shift
small=""
if [[ "$1" == "-s" ]]; then
  small="-s"
  shift
fi
corpus="$1"
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/deflate_ab/build_revision.sh
for rev in "$@"; do
  build_revision "$work" "$rev" deflate_ab bench/deflate_ab/deflate_ab.cpp -ldeflate
done
for ((r = 1; r <= rounds; r++)); do
  for rev in "$@"; do
    echo "$rev $("$work/$rev/deflate_ab" $small "$corpus"/* | awk '{print $NF}')"
  done
done | awk '
  { v[$1] = v[$1] " " $2 }
  END {
    for (k in v) {
      n = split(substr(v[k], 2), a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "%-12s median %.4f  (of %d: %s)\n", k, a[int((n + 1) / 2)], n, substr(v[k], 2)
    }
  }' | sort
