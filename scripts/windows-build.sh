#!/usr/bin/env bash
# Cross-compiles the command line and the window for 64-bit Windows with Debian's mingw-w64,
# installing what is missing: build/windows/binrepack.exe and build/windows/src/ui/
# binrepack-gui.exe, static programs that need no DLL beside them (their import lists are
# checked). BINREPACK_WINDOWS_GUI=0 builds the command line alone.
#
# Debian has no Windows build of the PNG libraries or of liblzma, so their Debian sources are fetched with
# `apt-get source` (through a sources list of its own under build/, leaving the system's apt
# set-up as it is) and built for the target into build/windows-deps/prefix, with zlib from
# Debian's libz-mingw-w64-dev: libspng always (two files, seconds), libpng when the project's
# CMake files ask for it (or BINREPACK_WINDOWS_LIBPNG=1 is set). The Windows toolchain
# (cmake/mingw-w64-x86_64.cmake) finds them there, by pkg-config or CMake's own modules. Qt is
# built the same way from Debian's qt6-base, once per machine, outside the clone (build_qt).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

# --qt-only builds (once) and prints the folder of Qt for Windows; --zip also makes the release
# archive build/windows/binrepack-VERSION-windows-x64.zip.
# --qt-folder prints that folder and exits with 0 when Qt is built there, 1 when not yet.
qt_only=0
qt_folder=0
zip=0
for argument in "$@"; do
  case "$argument" in
    --qt-only) qt_only=1 ;;
    --qt-folder) qt_folder=1 ;;
    --zip) zip=1 ;;
    *)
      echo "usage: scripts/windows-build.sh [--qt-only | --qt-folder | --zip]" >&2
      exit 2
      ;;
  esac
done

# Only this build needs these, so they are not in the default list.
BINREPACK_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev dpkg-dev zip unzip
)
binrepack_install "${BINREPACK_WINDOWS_PACKAGES[@]}"

deps=$(pwd)/build/windows-deps
prefix=$deps/prefix
triplet=x86_64-w64-mingw32

# Fetches and unpacks the Debian source package $1 (whose folder is named $2-VERSION) into
# $3 (by default $deps/src); prints its folder.
fetch_source() {
  local package=$1 apt_dir=$deps/apt folder into=${3:-$deps/src}
  folder=$(find "$into" -maxdepth 1 -type d -name "$2-*" 2>/dev/null | head -n 1)
  if [ -n "$folder" ]; then
    echo "$folder"
    return
  fi
  mkdir -p "$apt_dir/lists/partial" "$into"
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
  (cd "$into" && apt-get -q "${options[@]}" source "$package" >&2)
  find "$into" -maxdepth 1 -type d -name "$2-*" | head -n 1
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

# Qt for the window: Debian's qt6-base source built statically for the target, with the build
# machine's Qt tools (moc, rcc, uic) from qt6-base-dev-tools. What the window does not use is
# left out, and Qt's own copies of zlib, libpng, FreeType and the rest are built in, so that
# the program imports only Windows' own DLLs. The build takes about 21 CPU-minutes, once per
# machine: it is kept outside the clone, in a folder named by Qt's version and a hash of these
# options, and a build whose options change goes to a new folder.
qt_version=6.4.2
qt_options=(
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # Debian's repacked source has no wintab header; the Windows platform plugin needs OpenGL.
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF -DFEATURE_openssl=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF
)
qt_cache=${XDG_CACHE_HOME:-$HOME/.cache}/binrepack
qt_prefix=$qt_cache/windows-qt-$qt_version-$(printf '%s\n' "${qt_options[@]}" | sha256sum | cut -c 1-12)
# Qt's build runs this many jobs at most (BINREPACK_QT_JOBS sets another count).
qt_jobs=${BINREPACK_QT_JOBS:-$(binrepack_jobs)}
build_qt() {
  [ -f "$qt_prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && return
  binrepack_install qt6-base-dev-tools
  local source build=$qt_cache/windows-qt-build-$qt_version started
  source=$(fetch_source qt6-base qt6-base "$qt_cache/src")
  echo "Building Qt $qt_version for Windows into $qt_prefix, once per machine: about 21" \
    "CPU-minutes (4 minutes on 6 jobs; $qt_jobs here)" >&2
  started=$(date +%s)
  local cpu_before
  children_cpu_seconds >"$qt_cache/cpu-before"
  cpu_before=$(cat "$qt_cache/cpu-before")
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" "${qt_options[@]}" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; exit 1; }
  cmake --build "$build" -j "$qt_jobs" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; exit 1; }
  rm -rf "$build"
  children_cpu_seconds >"$qt_cache/cpu-after"
  echo "Qt $qt_version for Windows built in $(($(date +%s) - started)) s," \
    "$(($(cat "$qt_cache/cpu-after") - cpu_before)) CPU-seconds on $qt_jobs jobs (log: $build.log)" >&2
}

# The CPU time (user and system, whole seconds) of the commands this script has waited for
# ("times" runs in this shell: a subshell would count its own children only).
children_cpu_seconds() {
  times >"$qt_cache/times"
  sed -n 2p "$qt_cache/times" | awk '{
    total = 0
    for (i = 1; i <= 2; i++) { split($i, part, "m"); total += part[1] * 60 + part[2] }
    printf "%d\n", total }'
}

if [ "$qt_folder" -eq 1 ]; then
  echo "$qt_prefix"
  [ -f "$qt_prefix/lib/cmake/Qt6/Qt6Config.cmake" ]
  exit
fi
if [ "$qt_only" -eq 1 ]; then
  build_qt
  echo "$qt_prefix"
  exit 0
fi

build_spng
build_lzma
if [ -n "${BINREPACK_WINDOWS_LIBPNG:-}" ] ||
  grep -qsE 'find_package\(PNG|PNG::PNG|libpng' CMakeLists.txt src/*/CMakeLists.txt; then
  build_png
fi

# The window needs Qt for the target: built here unless BINREPACK_WINDOWS_GUI=0.
gui=${BINREPACK_WINDOWS_GUI:-1}
if [ "$gui" != 0 ]; then
  build_qt
  # The window's tests too (the tree builds them with ui_tests as its target).
  cmake --preset windows -DBINREPACK_GUI=ON -DBINREPACK_TESTS=ON -DBINREPACK_WINDOWS_QT="$qt_prefix" >&2
  cmake --build build/windows --target binrepack binrepack-gui -j "$(binrepack_jobs)" >&2
  programs=(build/windows/binrepack.exe build/windows/src/ui/binrepack-gui.exe)
else
  cmake --preset windows -DBINREPACK_GUI=OFF -DBINREPACK_TESTS=OFF >&2
  cmake --build build/windows --target binrepack -j "$(binrepack_jobs)" >&2
  programs=(build/windows/binrepack.exe)
fi

# Only Windows' own DLLs may be imported (those of Windows 10, which Qt 6 needs; the window's
# Direct3D, DirectWrite and API-set imports are parts of it).
check_imports() {
  local exe=$1 imports dll
  imports=$("$triplet-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll | ws2_32.dll | ole32.dll) ;;
      gdi32.dll | comdlg32.dll | imm32.dll | oleaut32.dll | shlwapi.dll | uxtheme.dll | dwmapi.dll) ;;
      version.dll | winmm.dll | wtsapi32.dll | userenv.dll | netapi32.dll | authz.dll | shcore.dll) ;;
      d3d9.dll | d3d11.dll | dxgi.dll | dwrite.dll) ;;
      api-ms-win-core-synch-l1-2-0.dll | api-ms-win-core-winrt-l1-1-0.dll) ;;
      api-ms-win-core-winrt-string-l1-1-0.dll) ;;
      *)
        echo "windows-build.sh: $exe imports $dll, which Windows does not have" >&2
        exit 1
        ;;
    esac
  done
  echo "$exe: $(stat -c %s "$exe") bytes, imports only $(echo "$imports" | paste -sd, -)"
}
for exe in "${programs[@]}"; do
  check_imports "$exe"
done

# The release for Windows users: both programs, README.txt and the licence texts of what is
# linked in.
make_zip() {
  local version name stage qt_source spng_source
  version=$(sed -n 's/^project(binrepack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  name=binrepack-$version-windows-x64
  stage=build/windows/zip/$name
  qt_source=$(fetch_source qt6-base qt6-base "$qt_cache/src")
  spng_source=$(fetch_source libspng libspng)
  rm -rf build/windows/zip "build/windows/$name.zip"
  mkdir -p "$stage/licences/qt-3rdparty"
  cp "${programs[@]}" "$stage/"
  sed -e "s/@VERSION@/$version/" -e "s/@QT_VERSION@/$qt_version/" data/windows/README.txt |
    sed 's/$/\r/' >"$stage/README.txt"
  cp "$qt_source/LICENSES/LGPL-3.0-only.txt" "$qt_source/LICENSES/GPL-3.0-only.txt" "$stage/licences/"
  local part file
  # The third-party code built into Qt's Core, Gui and Widgets here.
  for part in double-conversion easing freetype harfbuzz-ng icc libjpeg libpng md4c pcre2 pixman \
    rfc6234 sha3 blake2 zlib; do
    mkdir -p "$stage/licences/qt-3rdparty/$part"
    for file in "$qt_source/src/3rdparty/$part"/*; do
      case "$(basename "$file")" in
        LICEN[CS]E* | COPYING* | COPYRIGHT* | *-LICENSE.txt | *_LICENSE | ijg-license.txt | zlib-license.txt)
          cp "$file" "$stage/licences/qt-3rdparty/$part/" ;;
      esac
    done
  done
  cp "$spng_source/LICENSE" "$stage/licences/libspng-LICENSE.txt"
  cp "$qt_source/src/3rdparty/zlib/LICENSE" "$stage/licences/zlib-LICENSE.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$stage/licences/mingw-w64-copyright.txt"
  (cd build/windows/zip && find "$name" -exec touch -d "@${SOURCE_DATE_EPOCH:-$(git -C "$OLDPWD" log -1 --format=%ct)}" {} + &&
    zip -q -X -r "../$name.zip" "$name")
  echo "build/windows/$name.zip: $(stat -c %s "build/windows/$name.zip") bytes"
  unzip -l "build/windows/$name.zip" | awk 'NR > 3 && $4 != "" { print "  " $4 }' | grep -v '/$' | head -n 60
}

[ "$zip" -eq 1 ] || exit 0
if [ "$gui" = 0 ]; then
  echo "windows-build.sh: --zip needs the window (BINREPACK_WINDOWS_GUI=0 is set)" >&2
  exit 1
fi
make_zip
