#!/usr/bin/env bash
# The internet setup demo (scripts/demo.sh --internet runs it after the main demo, which
# stages the demo product in $MELVOX_OUT/demo): packs the full setup with a download token,
# serves it with nginx on 127.0.0.1 (slowed down, so that the download can be watched),
# packs the small internet setup from examples/demo/melvox-demo-web.ini, runs it under Wine
# and takes a screenshot while it downloads.
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MELVOX_OUT=${MELVOX_OUT:-$root/out}
out=$MELVOX_OUT
stage=$out/demo
if [ ! -f "$stage/melvox-demo.ini" ]; then
  echo "no staged demo in $stage: run scripts/demo.sh --internet" >&2
  exit 2
fi

web=$out/demo-web
rm -rf "$web"
mkdir -p "$web/site/melvox-demo"
# Only on the server: a copy beside the internet setup would be taken instead.
full=$web/site/melvox-demo/melvox-demo-full.exe
(cd "$stage" && "$out/bin/melvox-pack" build melvox-demo.ini -o "$full" --download-token melvox-demo-web --quiet)

# The server: nginx at 4 MB/s, so that the download can be watched; it stops with this
# script.
source "$root/scripts/demo-run.sh"
demo_serve "$web/site"
trap demo_stop_server EXIT
url=$demo_url

sed "s|^Source=.*|Source=$url|" "$root/examples/demo/melvox-demo-web.ini" > "$web/melvox-demo-web.ini"
(cd "$web" && "$out/bin/melvox-pack" build melvox-demo-web.ini --quiet)
echo "internet setup: $web/melvox-demo-web.exe ($(stat -c %s "$web/melvox-demo-web.exe") bytes)"
echo "full setup:     $url/melvox-demo-full.exe ($(stat -c %s "$full") bytes)"

source "$root/scripts/wine-env.sh"
trace=$web/trace.txt
shot=$web/download-window.png
# The main window shows when the transfer begins; shoot while the bar moves.
source "$root/scripts/demo-run.sh"
demo_run "$web" melvox-demo-web.exe "Melvox Demo Setup" "$shot" 1
code=$demo_code

echo
echo "---- trace lines of the download ----"
grep -a -E "InternetSetup|DownloadSetup|HTTP_|WinExec|melvox-engine: (installing|exit)" "$trace" 2>/dev/null || true
echo "-------------------------------------"
echo "exit code:     $code"
if [ -f "$shot" ]; then echo "screenshot:    $shot"; else echo "screenshot:    (the download window never showed)"; fi
exit "$code"
