#!/usr/bin/env bash
# The README's main command: builds everything (installing what is missing), packs the
# demo product with melvox-pack, runs its setup.exe under Wine on the virtual display,
# takes a screenshot while the progress window shows, and says where the product went.
#   --internet   then also the internet setup: a small setup.exe that downloads the full
#                one from a local web server (scripts/demo-internet.sh)
#   --update     then also an update: version 100 installed with its agent, version 101
#                published on a local web server, the agent updates the running product
#                (scripts/demo-update.sh)
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
internet=0
update=0
for arg in "$@"; do
  case $arg in
    --internet) internet=1 ;;
    --update) update=1 ;;
    *) echo "usage: scripts/demo.sh [--internet] [--update]" >&2; exit 2 ;;
  esac
done
export MELVOX_OUT=${MELVOX_OUT:-$root/out}
out=$MELVOX_OUT

bash "$root/scripts/build.sh"

# A staging folder with the manifest and the files it names.
stage=$out/demo
rm -rf "$stage"
mkdir -p "$stage"
cp "$root/examples/demo/melvox-demo.ini" "$root/examples/demo/readme.txt" "$stage/"
cp "$out/bin/melvox-demo.exe" "$out/bin/melvox-engine.exe" "$stage/"
# Sample data, so that the extraction is long enough to watch (same bytes every run).
python3 - "$stage/data.bin" <<'PY'
import random, sys
r = random.Random(2026)
words = [("%08x" % r.getrandbits(32)).encode() for _ in range(4096)]
with open(sys.argv[1], "wb") as f:
    for _ in range(24 * 1024 * 1024 // 64):
        f.write(b" ".join(r.choice(words) for _ in range(7)) + b"\n")
PY
(cd "$stage" && "$out/bin/melvox-pack" build melvox-demo.ini -o setup.exe)

source "$root/scripts/wine-env.sh"
target_win='C:\Program Files\Melvox Demo'
rm -rf "$(winepath -u "$target_win" 2>/dev/null)"

trace=$stage/trace.txt
shot=$stage/progress-window.png
# The stub's progress window carries the package's title (s0). It waits a second before
# it extracts: shoot just after that, while the bars move.
source "$root/scripts/demo-run.sh"
demo_run "$stage" setup.exe "Melvox Demo Setup" "$shot" 1.1
code=$demo_code

echo
echo "---- trace lines ----"
cat "$trace" 2>/dev/null || true
echo "---------------------"
installed=$(sed -n 's/.*melvox-engine: installing .* into \(.*\)$/\1/p' "$trace" 2>/dev/null | tr -d '\r' | sed 's/ (hidden)$//' | tail -1)
if [ -n "$installed" ]; then
  echo "installed to:  $installed  ($(winepath -u "$installed" 2>/dev/null))"
  ls -l "$(winepath -u "$installed")"
else
  echo "installed to:  (nothing was installed)"
fi
echo "exit code:     $code"
if [ -f "$shot" ]; then echo "screenshot:    $shot"; else echo "screenshot:    (the progress window never showed)"; fi
if [ "$internet" = 1 ] && [ "$code" = 0 ]; then
  echo
  bash "$root/scripts/demo-internet.sh" || code=$?
fi
if [ "$update" = 1 ] && [ "$code" = 0 ]; then
  echo
  bash "$root/scripts/demo-update.sh" || code=$?
fi
exit "$code"
