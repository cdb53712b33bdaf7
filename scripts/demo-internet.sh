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

# The server: nginx through the scenarios' helper, at 4 MB/s; it stops with this script.
python3 - "$root/tests/e2e" "$web/site" "$web/url.txt" <<'PY' &
import os, signal, sys, time
sys.path.insert(0, sys.argv.pop(1))
import webserver as ws
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
with ws.Nginx(sys.argv[1], extra="limit_rate 4m;") as server:
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(server.url("melvox-demo"))
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    while True:
        time.sleep(1)
PY
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -f "$web/url.txt" ] && break; sleep 0.1; done
[ -f "$web/url.txt" ] || { echo "the web server did not start" >&2; exit 1; }
url=$(cat "$web/url.txt")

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
