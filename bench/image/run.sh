#!/usr/bin/env bash
# Times `binrepack images export` and `images import` (every PNG edited) on a folder of 1000
# TIMs (about 100 MB), on one core (BINREPACK_BENCH_CORE, default 1), several runs each,
# alternating the two. PNGs are written at zlib level 1 (run-length strategy).
# Usage: bench/image/run.sh [WORK_DIR] [RUNS]   (after: cmake --preset bench && cmake --build --preset bench)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$top/build/bench/image-work}
runs=${2:-5}
exe=$top/build/bench/binrepack
bench=$top/build/bench/bench/image_bench
core=${BINREPACK_BENCH_CORE:-1}
rm -rf "$work"
"$bench" make-folder "$work/pristine"
cp -r "$work/pristine" "$work/folder"
"$exe" images export "$work/folder" >/dev/null
"$bench" edit-pngs "$work/folder"
mkdir -p "$work/edited"
cp "$work"/folder/*.png "$work/edited/"
timed() {  # prints the elapsed seconds of a command on one core
  local start end
  start=$(date +%s.%N)
  taskset -c "$core" "$@" >"$work/output.txt"
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
for run in $(seq "$runs"); do
  rm -f "$work"/folder/*.png
  export_s=$(timed "$exe" images export "$work/folder")
  cp "$work"/pristine/*.tim "$work/folder/"
  cp "$work"/edited/*.png "$work/folder/"
  sync
  import_s=$(timed "$exe" images import "$work/folder")
  summary=$(grep '^Imported' "$work/output.txt")
  echo "run $run: images export ${export_s} s, images import (every PNG edited) ${import_s} s: $summary"
done
