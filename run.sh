#!/usr/bin/env bash
# Installs what is missing, builds, and runs binrepack with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
binrepack_install
binrepack_build release
exec build/release/binrepack "$@"
