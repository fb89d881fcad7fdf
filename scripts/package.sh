#!/usr/bin/env bash
# Builds the Debian packages binrepack (the command line) and binrepack-gui (the window) into
# build/package/debs.
#
#   scripts/package.sh           build the packages
#   scripts/package.sh --check   build them, install them into this system (as root), check the
#                                installed programs, manual pages and menu entry from outside
#                                the source tree, then remove them again
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/package.sh [--check]" >&2
  exit 2
fi

# dpkg-shlibdeps (dpkg-dev) and file find the packages' dependencies; the check reads the
# installed manual and desktop entry, and lintian checks the packages as Debian does.
binrepack_install dpkg-dev file man-db desktop-file-utils lintian

rm -rf build/package/debs
if [ ! -f build/package/build.ninja ]; then
  cmake --preset package >&2
fi
cmake --build --preset package -j "$(binrepack_jobs)" >&2
cpack --preset package >&2

version=$(sed -n 's/^project(binrepack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
cli_deb="$(pwd)/build/package/debs/binrepack_${version}_${arch}.deb"
gui_deb="$(pwd)/build/package/debs/binrepack-gui_${version}_${arch}.deb"
debs=("$cli_deb")
if [ -f "$gui_deb" ]; then debs+=("$gui_deb"); fi
for deb in "${debs[@]}"; do
  if [ ! -f "$deb" ]; then
    echo "package.sh: $deb was not made" >&2
    exit 1
  fi
  echo "${deb#"$(pwd)/"}: Depends: $(dpkg-deb -f "$deb" Depends)"
done
[ "$check" -eq 1 ] || exit 0

fail() {
  echo "package.sh --check: $*" >&2
  exit 1
}

# The command-line package must not pull Qt.
if dpkg-deb -f "$cli_deb" Depends | grep -qi qt; then
  fail "binrepack depends on Qt: $(dpkg-deb -f "$cli_deb" Depends)"
fi
dpkg-deb -f "$cli_deb" Depends | grep -q 'libstdc++' || fail "binrepack does not depend on the C++ runtime"
if [ -f "$gui_deb" ]; then
  dpkg-deb -f "$gui_deb" Depends | grep -q 'libqt6widgets6' || fail "binrepack-gui does not depend on Qt 6 Widgets"
fi

# Debian's own checks: an error fails the check, warnings are shown.
status=0
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$(pwd)/build/package/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' build/package/lintian.txt || true
[ "$status" -eq 0 ] || fail "lintian reports errors on the packages (above)"
echo "lintian: no errors"

[ "$(id -u)" -eq 0 ] || fail "installing the packages needs root"
# Packages that were installed before the check stay installed afterwards.
remove=()
for name in binrepack binrepack-gui; do
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    remove+=("$name")
  fi
done
work=$(mktemp -d)
cleanup() {
  if [ "${#remove[@]}" -gt 0 ]; then
    dpkg -r "${remove[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg -i; on a machine that lacks a dependency, apt-get brings it and finishes the set-up.
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -i "${debs[@]}" >&2; then
  apt-get install -f -y -q --no-install-recommends >&2
fi
for name in binrepack binrepack-gui; do
  [ "$name" = binrepack-gui ] && [ ! -f "$gui_deb" ] && continue
  dpkg-query -W -f='${Status}' "$name" | grep -q 'install ok installed' || fail "$name is not installed"
done
cp samples/demo.bin "$work/"
cd "$work"

# The programs run from the system, not from the build tree.
[ "$(command -v binrepack)" = /usr/bin/binrepack ] || fail "binrepack is not /usr/bin/binrepack"
if binrepack --help | grep -q -- '--version'; then
  shown=$(binrepack --version)
else
  shown=$(binrepack version)
fi
[ "$shown" = "binrepack $version" ] || fail "the version says '$shown', not 'binrepack $version'"
echo "installed: $shown"

page=$(man -w binrepack) || fail "man -w binrepack finds no page"
echo "manual: $page"
MANWIDTH=80 man binrepack 2>/dev/null | grep -q 'FILE LIST FORMAT' || fail "man binrepack lacks its FILE LIST FORMAT section"

binrepack unpack demo.bin >/dev/null
binrepack pack demo.bin >/dev/null
binrepack verify demo.bin
echo "unpack, pack and verify of the demo archive: done by /usr/bin/binrepack"

if [ -f "$gui_deb" ]; then
  desktop=/usr/share/applications/binrepack-gui.desktop
  desktop-file-validate "$desktop" || fail "$desktop is not valid"
  echo "menu entry: $desktop (valid)"
  [ -f /usr/share/icons/hicolor/scalable/apps/binrepack.svg ] || fail "the icon is missing"
  man -w binrepack-gui >/dev/null || fail "man -w binrepack-gui finds no page"
  if ldd /usr/bin/binrepack-gui | grep -q 'not found'; then
    fail "binrepack-gui misses libraries: $(ldd /usr/bin/binrepack-gui | grep 'not found')"
  fi
  # The window starts and keeps running (stopped after two seconds) without a display.
  status=0
  HOME="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen timeout 2 binrepack-gui || status=$?
  [ "$status" -eq 124 ] || fail "binrepack-gui ended with status $status instead of running"
  echo "window: /usr/bin/binrepack-gui starts"
fi
echo "package.sh --check: ${debs[*]##*/} install and work"
