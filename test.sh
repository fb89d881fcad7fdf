#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the optimised build (the
# programs, the window, the manual page, the tests and the benchmarks, built, run by hand), a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, the archive's work on several
# threads under ThreadSanitizer, and the Windows program under
# Wine (scripts/windows-check.sh). --quick runs the optimised build's tests only.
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
  # The work on several threads under the thread sanitizer: its tests alone (the tree builds the
  # io, archive and image tests' sources that hold Parallel tests, and the preset runs those).
  binrepack_build tsan
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --preset tsan "$@"
  # The Windows program under Wine: a third build, with its PNG library fetched and built (about
  # 45 seconds on two cores). BINREPACK_WINDOWS_CHECK=0 leaves it out.
  if [ "${BINREPACK_WINDOWS_CHECK:-1}" != 0 ]; then
    scripts/windows-check.sh
  else
    echo "test.sh: the Windows check is left out (BINREPACK_WINDOWS_CHECK=0); run scripts/windows-check.sh" >&2
  fi
fi
