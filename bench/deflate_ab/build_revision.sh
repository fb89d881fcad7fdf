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
  c++ -O3 -DNDEBUG -std=c++20 -I"$tree/src" -o "$tree/$program" \
    "$source" "$tree"/src/deflate/*.cpp "$tree"/src/io/*.cpp "$@"
}
