#!/usr/bin/env bash
# Installs what is missing, then builds everything (native and Windows) into out/.
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MELVOX_OUT:-$root/out}
bash "$root/scripts/install-toolchain.sh"
# A changed toolchain file needs a fresh Windows build folder (compilers are cached).
stamp="$out/build-win/.toolchain.sha"
sum=$(sha1sum "$root/cmake/mingw-i686.cmake" | cut -d' ' -f1)
if [ -d "$out/build-win" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
  rm -rf "$out/build-win" "$out/build/win-prefix"
fi
mkdir -p "$out/build-win" && echo "$sum" > "$stamp"
cmake -S "$root" -B "$out/build" -DMELVOX_OUT="$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/build" -j"$(nproc)"
