#!/bin/bash
# The peak memory of the commands that walk a CD image's directory tree, on crafted trees
# (disc_bench make-trees): run by hand, `bench/disc/walk_memory.sh [BUILD_DIR]` (default
# build/release). Prints, per image and command, the exit status and the maximum resident set
# size that /usr/bin/time -v reports; the target is under 64 MB for each.
set -u
build=${1:-build/release}
exe="$build/binrepack"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/disc_bench" make-trees "$work" >/dev/null || exit 1
printf '%-10s %-14s %6s %12s\n' image command status "peak (KB)"
for image in deep.iso long.iso wide.iso; do
  for command in "disc list" "list" "disc extract"; do
    args=($command "$work/$image")
    [ "$command" = "disc extract" ] && args+=(/D/F1 "$work/out")
    /usr/bin/time -v -o "$work/time" "$exe" "${args[@]}" >/dev/null 2>"$work/err"
    status=$?
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    printf '%-10s %-14s %6s %12s\n' "$image" "$command" "$status" "$peak"
  done
done
