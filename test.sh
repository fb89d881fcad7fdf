#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the optimised build (the
# programs, the window, the manual page, the tests and the benchmarks, built, run by hand), a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, the archive's work on several
# threads under ThreadSanitizer, and the Windows programs under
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
  # The Windows programs under Wine: a third build, with its PNG library fetched and built (about
  # 45 seconds on two cores). BINREPACK_WINDOWS_CHECK=0 leaves it out. The window needs Qt built
  # for Windows once per machine (about 21 CPU-minutes): on fewer than 4 cores, until that Qt
  # exists, the window's part is skipped and the command that runs it is printed.
  if [ "${BINREPACK_WINDOWS_CHECK:-1}" != 0 ]; then
    if [ -z "${BINREPACK_WINDOWS_GUI:-}" ]; then
      if [ "$(nproc 2>/dev/null || echo 2)" -ge 4 ] || scripts/windows-build.sh --qt-folder >/dev/null 2>&1; then
        export BINREPACK_WINDOWS_GUI=1
      else
        export BINREPACK_WINDOWS_GUI=0
        echo "test.sh: skipped the window for Windows (fewer than 4 cores and no Qt for Windows built" \
          "yet); run it with: BINREPACK_WINDOWS_GUI=1 scripts/windows-check.sh" >&2
      fi
    fi
    scripts/windows-check.sh
  else
    echo "test.sh: the Windows check is left out (BINREPACK_WINDOWS_CHECK=0); run scripts/windows-check.sh" >&2
  fi
fi
