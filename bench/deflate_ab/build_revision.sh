# Sourced by the deflate_ab scripts, from the project root.
#   build_revision WORK REVISION PROGRAM SOURCE [LIBRARY...]
# Builds SOURCE with the compressor of REVISION (a commit, or "work" for the work tree) into
# WORK/REVISION/PROGRAM.
build_revision() {
  local work="$1" rev="$2" program="$3" source="$4"
  shift 4
  local tree="$work/$rev"
  mkdir -p "$tree"
  if [[ "$rev" == work ]]; then cp -r src "$tree/"; else git archive "$rev" src | tar -x -C "$tree"; fi
  # Every source of the two layers, in their subfolders too (src/deflate has common/, compress/
  # and decompress/ since the codec was split; older revisions keep all in one folder).
  local sources=()
  mapfile -t sources < <(find "$tree/src/deflate" "$tree/src/io" -name '*.cpp' | sort)
  c++ -O3 -DNDEBUG -std=c++20 -I"$tree/src" -o "$tree/$program" "$source" "${sources[@]}" "$@"
}
