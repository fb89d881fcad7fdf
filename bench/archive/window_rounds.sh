#!/bin/bash
# The thread figures of unpack, pack, pack --keep-unchanged, verify and status on the mixed
# and the tiny generated archives, for one or more builds of binrepack side by side:
#
#   build/release/bench/archive_bench make-archive /tmp/w/mixed.bin --mixed
#   build/release/bench/archive_bench make-archive /tmp/w/tiny.bin --tiny
#   bench/archive/window_rounds.sh /tmp/w OLD/binrepack build/release/binrepack
#
# ROUNDS (5 by default) alternating rounds: within a round every binary runs every command at
# every thread count, the order of the binaries and of the thread counts reversed every other
# round, so that a change of the machine's load falls on all of them. Each run is timed by
# /usr/bin/time (user + system CPU, peak RSS; the wall time around it to the millisecond); the
# load average is noted beside it. The machine is shared: prefer the CPU times and the ratios.
# Prints, per binary, the median of each figure and the speed-ups (one-thread wall time over
# N-thread wall time). JOBS (default "1 8 15") are the thread counts; pack runs at those above
# 1 only (PACK_JOBS, default "8 15"), its one-thread figure being the in-process floor that
# `archive_bench pack-floor` measures.
set -euo pipefail
work=${1:?usage: window_rounds.sh WORK_DIR BINARY...}
shift
[ $# -ge 1 ] || { echo "usage: window_rounds.sh WORK_DIR BINARY..." >&2; exit 2; }
rounds=${ROUNDS:-5}
read -r -a jobs_list <<<"${JOBS:-1 8 15}"
read -r -a pack_jobs <<<"${PACK_JOBS:-8 15}"
mixed=$work/mixed.bin
tiny=$work/tiny.bin
log=$work/window_rounds.log
: >"$log"

binaries=("$@")
# The folders status and pack read, unpacked once by the first binary.
for name in mixed tiny; do
  if [ ! -f "$work/$name.folder/_filelist.txt" ]; then
    rm -rf "$work/$name.folder"
    "${binaries[0]}" unpack -q "$work/$name.bin" "$work/$name.folder"
  fi
done

# run LABEL BINARY_INDEX JOBS COMMAND...: one timed run, appended to the log.
run() {
  local label=$1 b=$2 j=$3
  shift 3
  local start end
  start=$(date +%s%N)
  /usr/bin/time -o "$work/time.out" -f "%e %U %S %M" "$@" >/dev/null 2>"$work/run.err" ||
    { echo "failed: $* ($(tail -1 "$work/run.err"))" >&2; return 0; }
  end=$(date +%s%N)
  read -r wall user sys rss <"$work/time.out"
  # The wall time to the millisecond (time's own has hundredths).
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.4f", (b - a) / 1e9}')
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$b $label $j $wall $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u+s}') $rss $load" >>"$log"
}

one_binary() {
  local b=$1 bin=${binaries[$1]} order=$2
  local list=("${jobs_list[@]}") plist=("${pack_jobs[@]}")
  if [ "$order" = 1 ]; then
    list=($(printf '%s\n' "${jobs_list[@]}" | tac))
    plist=($(printf '%s\n' "${pack_jobs[@]}" | tac))
  fi
  for j in "${list[@]}"; do
    rm -rf "$work/out"
    sync
    run unpack "$b" "$j" "$bin" unpack -q -j "$j" "$mixed" "$work/out"
    rm -rf "$work/out"
    run verify "$b" "$j" "$bin" verify -q -j "$j" "$mixed"
    run status "$b" "$j" "$bin" status -j "$j" "$mixed" "$work/mixed.folder"
    run tiny-verify "$b" "$j" "$bin" verify -q -j "$j" "$tiny"
    run tiny-status "$b" "$j" "$bin" status -j "$j" "$tiny" "$work/tiny.folder"
    rm -rf "$work/tout"
    run tiny-unpack "$b" "$j" "$bin" unpack -q -j "$j" "$tiny" "$work/tout"
    rm -rf "$work/tout"
    cp "$mixed" "$work/keep.bin"
    run keep-unchanged "$b" "$j" "$bin" pack -q --no-backup --keep-unchanged -j "$j" "$work/keep.bin" "$work/mixed.folder"
    cp "$tiny" "$work/tpack.bin"
    run tiny-pack "$b" "$j" "$bin" pack -q --no-backup -j "$j" "$work/tpack.bin" "$work/tiny.folder"
  done
  for j in "${plist[@]}"; do
    cp "$mixed" "$work/pack.bin"
    sync
    run pack "$b" "$j" "$bin" pack -q --no-backup -j "$j" "$work/pack.bin" "$work/mixed.folder"
    # The archive is the same bytes whatever the build and the thread count.
    if [ -f "$work/pack.first" ]; then
      cmp -s "$work/pack.bin" "$work/pack.first" || echo "DIFFERENT pack output: binary $b, $j threads" >&2
    else
      cp "$work/pack.bin" "$work/pack.first"
    fi
  done
  rm -f "$work/pack.bin" "$work/keep.bin" "$work/tpack.bin"
}

rm -f "$work/pack.first"
for ((r = 0; r < rounds; r++)); do
  echo "round $((r + 1)) of $rounds, $(uptime)" >&2
  if ((r % 2 == 0)); then
    for ((b = 0; b < ${#binaries[@]}; b++)); do one_binary "$b" $((r % 4 == 2)); done
  else
    for ((b = ${#binaries[@]} - 1; b >= 0; b--)); do one_binary "$b" $((r % 4 == 1)); done
  fi
done

python3 - "$log" "${binaries[@]}" <<'PY'
import statistics, sys
from collections import defaultdict
log, binaries = sys.argv[1], sys.argv[2:]
runs = defaultdict(list)
for line in open(log):
    b, label, j, wall, cpu, rss, load = line.split()
    runs[(int(b), label, int(j))].append((float(wall), float(cpu), int(rss), float(load)))
med = lambda values: statistics.median(values)
for b, binary in enumerate(binaries):
    print(f"== {binary}")
    labels = sorted({k[1] for k in runs if k[0] == b})
    for label in labels:
        counts = sorted(k[2] for k in runs if k[0] == b and k[1] == label)
        walls = {j: med([r[0] for r in runs[(b, label, j)]]) for j in counts}
        for j in counts:
            rs = runs[(b, label, j)]
            line = (f"{label:15} -j {j:2}: wall {walls[j]:7.3f} s  cpu {med([r[1] for r in rs]):7.2f} s  "
                    f"rss {med([r[2] for r in rs]) / 1024:6.1f} MB  load {min(r[3] for r in rs):.1f}-{max(r[3] for r in rs):.1f}"
                    f"  ({len(rs)} runs)")
            if 1 in walls and j != 1:
                line += f"  speed-up {walls[1] / walls[j]:5.2f}"
            print(line)
        if 8 in walls and 15 in walls:
            print(f"{label:15} 8 -> 15 threads: {walls[8] / walls[15]:5.2f} times as fast")
PY
