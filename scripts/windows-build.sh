#!/usr/bin/env bash
# Cross-compiles the command line for 64-bit Windows with Debian's mingw-w64, installing what
# is missing: one static build/windows/binrepack.exe that needs no DLL beside it.
#
# Debian has no Windows build of the PNG libraries or of liblzma, so their Debian sources are fetched with
# `apt-get source` (through a sources list of its own under build/, leaving the system's apt
# set-up as it is) and built for the target into build/windows-deps/prefix, with zlib from
# Debian's libz-mingw-w64-dev: libspng always (two files, seconds), libpng when the project's
# CMake files ask for it (or BINREPACK_WINDOWS_LIBPNG=1 is set). The Windows toolchain (cmake/mingw-w64-x86_64.cmake) finds them
# there, by pkg-config or CMake's own modules.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# Only this build needs these, so they are not in the default list.
BINREPACK_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev dpkg-dev
)
binrepack_install "${BINREPACK_WINDOWS_PACKAGES[@]}"

deps=$(pwd)/build/windows-deps
prefix=$deps/prefix
triplet=x86_64-w64-mingw32

# Fetches and unpacks the Debian source package $1 into $deps/src; prints its folder.
fetch_source() {
  local package=$1 apt_dir=$deps/apt folder
  folder=$(find "$deps/src" -maxdepth 1 -type d -name "$2-*" 2>/dev/null | head -n 1)
  if [ -n "$folder" ]; then
    echo "$folder"
    return
  fi
  mkdir -p "$apt_dir/lists/partial" "$deps/src"
  # The suites the system itself uses, as source lines.
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
    -o "Dir::State::Lists=$apt_dir/lists" -o "APT::Sandbox::User=root")
  if [ ! -f "$apt_dir/updated" ]; then
    apt-get -q "${options[@]}" update >&2
    touch "$apt_dir/updated"
  fi
  (cd "$deps/src" && apt-get -q "${options[@]}" source "$package" >&2)
  find "$deps/src" -maxdepth 1 -type d -name "$2-*" | head -n 1
}

# libspng: one C file, built as a static library; its header is marked for static linking.
build_spng() {
  # zlib is linked statically too: its import library would make the program need zlib1.dll.
  [ -f "$prefix/lib/libspng.a" ] && grep -q -- '-l:libz.a' "$prefix/lib/pkgconfig/spng.pc" && return
  local source
  source=$(fetch_source libspng libspng)
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$deps/obj"
  "$triplet-gcc-posix" -O2 -DSPNG_STATIC -c "$source/spng/spng.c" -o "$deps/obj/spng.o"
  "$triplet-ar" rcs "$prefix/lib/libspng.a" "$deps/obj/spng.o"
  {
    echo "/* A static build: the declarations carry no DLL import. */"
    echo "#ifndef SPNG_STATIC"
    echo "#define SPNG_STATIC"
    echo "#endif"
    cat "$source/spng/spng.h"
  } >"$prefix/include/spng.h"
  local version
  version=$(basename "$source" | sed 's/^libspng-//')
  cat >"$prefix/lib/pkgconfig/spng.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: libspng
Description: PNG decoding and encoding library (static, for Windows)
Version: $version
Cflags: -I\${includedir} -DSPNG_STATIC
Libs: -L\${libdir} -lspng -l:libz.a
EOF
  echo "libspng $version built for Windows in $prefix" >&2
}

# libpng: its own CMake build, static only.
build_png() {
  [ -f "$prefix/lib/libpng16.a" ] && return
  local source
  source=$(fetch_source libpng1.6 libpng1.6)
  cmake -S "$source" -B "$deps/libpng-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=OFF >&2
  cmake --build "$deps/libpng-build" -j "$(binrepack_jobs)" >&2
  cmake --install "$deps/libpng-build" >&2
  echo "libpng built for Windows in $prefix" >&2
}

# liblzma (the VCDIFF secondary compressor): Debian's xz-utils source, the library alone,
# static; its .pc file marks the API for static linking.
build_lzma() {
  [ -f "$prefix/lib/liblzma.a" ] && grep -q -- '-DLZMA_API_STATIC' "$prefix/lib/pkgconfig/liblzma.pc" &&
    return
  local source
  source=$(fetch_source xz-utils xz-utils)
  rm -rf "$deps/xz-build"
  mkdir -p "$deps/xz-build"
  (cd "$deps/xz-build" &&
    "$source/configure" --host="$triplet" --prefix="$prefix" CC="$triplet-gcc-posix" \
      --disable-shared --enable-static --disable-xz --disable-xzdec --disable-lzmadec \
      --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls >&2 &&
    make -j "$(binrepack_jobs)" >&2 && make install >&2)
  sed -i 's/^Cflags:.*/& -DLZMA_API_STATIC/' "$prefix/lib/pkgconfig/liblzma.pc"
  echo "liblzma $(basename "$source" | sed 's/^xz-utils-//') built for Windows in $prefix" >&2
}

build_spng
build_lzma
if [ -n "${BINREPACK_WINDOWS_LIBPNG:-}" ] ||
  grep -qsE 'find_package\(PNG|PNG::PNG|libpng' CMakeLists.txt src/*/CMakeLists.txt; then
  build_png
fi

binrepack_build windows
exe=build/windows/binrepack.exe
# Only Windows' own DLLs may be imported.
imports=$("$triplet-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
for dll in $imports; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ws2_32.dll | ole32.dll) ;;
    *)
      echo "windows-build.sh: $exe imports $dll, which Windows does not have" >&2
      exit 1
      ;;
  esac
done
echo "$exe: $(stat -c %s "$exe") bytes, imports only $(echo "$imports" | paste -sd, -)"
