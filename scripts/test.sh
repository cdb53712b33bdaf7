#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (native, fuzz, and
# Windows tests and scenarios under Wine on a virtual display).
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MELVOX_OUT=${MELVOX_OUT:-$root/out}
bash "$root/scripts/build.sh"
# Warm the Wine prefix and the display once, before the tests start in parallel.
bash "$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
cd "$MELVOX_OUT/build"
ctest --output-on-failure -j"$(nproc)" "$@"
