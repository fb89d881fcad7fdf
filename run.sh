#!/usr/bin/env bash
# Installs what is missing, builds, and runs binrepack with the given arguments. Paths in the
# arguments are taken from the folder the script is called from.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")"
source scripts/common.sh
binrepack_install
binrepack_build release
exe="$(pwd)/build/release/binrepack"
cd "$here"
exec "$exe" "$@"
