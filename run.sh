#!/usr/bin/env bash
# Installs what is missing, builds the binrepack program (only it: no tests, benchmarks or
# window; nothing is printed when it is up to date), and runs it with the given arguments.
# Paths in the arguments are taken from the folder the script is called from.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")"
source scripts/common.sh
binrepack_install
binrepack_build_target release binrepack
exe="$(pwd)/build/release/binrepack"
cd "$here"
exec "$exe" "$@"
