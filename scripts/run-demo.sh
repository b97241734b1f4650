#!/bin/sh
# Until the installer exists this builds everything and says so.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
echo "Built everything in build/default. The installer itself is not written yet."
