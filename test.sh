#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first an optimised build, then one
# with AddressSanitizer and UndefinedBehaviorSanitizer (skipped with --quick).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
quick=0
if [ "${1:-}" = "--quick" ]; then
  quick=1
  shift
fi
binrepack_install
export QT_QPA_PLATFORM=offscreen
binrepack_build release
ctest --preset release "$@"
if [ "$quick" -eq 0 ]; then
  binrepack_build debug
  ctest --preset debug "$@"
fi
