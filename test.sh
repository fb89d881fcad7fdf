#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
binrepack_install
binrepack_build release
export QT_QPA_PLATFORM=offscreen
ctest --preset release "$@"
