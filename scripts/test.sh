#!/bin/sh
# Installs what is missing, builds with a CMake preset (default: "default"; "asan" for the
# address and undefined-behaviour sanitizer build), and runs every test.
set -eu
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
cmake --preset "$preset" -DKORV_WERROR=ON
cmake --build --preset "$preset"
ctest --preset "$preset"
