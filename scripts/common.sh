# Shared by run.sh and test.sh: install what the build needs, then configure and build.
# shellcheck shell=bash

BINREPACK_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libcli11-dev qt6-base-dev
  libgtest-dev libgmock-dev zlib1g-dev libdeflate-dev libbenchmark-dev libspng-dev
  xorriso genisoimage libcdio-utils python3
  xvfb xauth twm xdotool x11-utils
  groff-base desktop-file-utils
  p7zip-full clang-format
  liblzma-dev xdelta3
  imagemagick-6.q16
)
# groff-base and desktop-file-utils: the tests that read the manual page and the menu entry;
# clang-format: the clang_format test (the style of src/); liblzma-dev: the VCDIFF secondary
# compressor; xdelta3: the oracle of the patch tests only; imagemagick-6.q16: the project and
# images tests edit pictures with another program.

binrepack_missing_packages() {
  local missing=() p
  for p in "${BINREPACK_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# Installs the Debian packages that are missing (extra names may be given).
binrepack_install() {
  command -v dpkg-query >/dev/null 2>&1 || return 0  # not a Debian system: assume a set-up machine
  local missing
  missing=$(binrepack_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing; install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
    exit 1
  fi
  echo "Installing: $missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing >&2
}

# Parallel build jobs.
binrepack_jobs() {
  # Every core by default; BINREPACK_JOBS=N sets another count (a shared machine).
  if [ -n "${BINREPACK_JOBS:-}" ]; then
    echo "$BINREPACK_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

# Configures (once) and builds the given preset incrementally.
binrepack_build() {
  local preset=$1
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >&2
  fi
  cmake --build --preset "$preset" -j "$(binrepack_jobs)" >&2
}

# Builds one target of the given preset (configuring once), showing the build's output only
# when there is something to build: an up-to-date target prints nothing.
binrepack_build_target() {
  local preset=$1 target=$2
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >&2
  fi
  cmake --build --preset "$preset" --target "$target" -j "$(binrepack_jobs)" 2>&1 |
    sed -u -e '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d' \
      -e '/^ninja: no work to do\.$/d' >&2
}
