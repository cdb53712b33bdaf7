#!/usr/bin/env bash
# Installs what is missing, then builds everything (native and Windows) into out/.
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MELVOX_OUT:-$root/out}
bash "$root/scripts/install-toolchain.sh"
cmake -S "$root" -B "$out/build" -DMELVOX_OUT="$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/build" -j"$(nproc)"
