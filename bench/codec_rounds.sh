#!/usr/bin/env bash
# Runs one or more builds of codec_bench in alternating rounds and prints, per build and per
# operation/set, the median over the rounds of each implementation's total time and of our
# time as a ratio to the others'. Alternating the builds inside each round keeps the load of
# a shared machine from favouring one of them.
#   [MIN_TIME=0.2s] bench/codec_rounds.sh ROUNDS FILTER CORPUS BENCH_BINARY...
# e.g. bench/codec_rounds.sh 5 'deflate/.*/(ours|libdeflate)$' build/corpus \
#        /tmp/codec_bench.before build/bench/bench/codec_bench
set -euo pipefail
rounds="$1" filter="$2" corpus="$3"
shift 3
[[ $# -ge 1 ]] || { echo "usage: $0 ROUNDS FILTER CORPUS BENCH_BINARY..." >&2; exit 2; }
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
for ((r = 1; r <= rounds; r++)); do
  for ((b = 1; b <= $#; b++)); do
    "${!b}" "$corpus" --benchmark_filter="$filter" --benchmark_min_time="${MIN_TIME:-0.2s}" --benchmark_color=false \
      > "$log/$b.$r" 2>&1
    echo "round $r build $b done" >&2
  done
done
for ((b = 1; b <= $#; b++)); do
  echo "build $b: ${!b}"
  # Lines like "  deflate/corpus  ours  903.230 ms  29.6 MB/s" and
  # "  deflate/corpus  our time / libdeflate's = 1.981".
  cat "$log/$b".* | awk '
    /^  [a-z]+\/[a-z]+ +[a-z+-]+ +[0-9.]+ ms/ { key = $1 " " $2 " ms"; v[key] = v[key] " " $3 }
    /our time \/ / { key = $1 " ours/" $5; sub(/.s$/, "", key); v[key] = v[key] " " $NF }
    END {
      for (k in v) {
        n = split(substr(v[k], 2), a, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
        m = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        printf "  %-40s median %9.3f  (of %d: %s)\n", k, m, n, substr(v[k], 2)
      }
    }' | sort
done
