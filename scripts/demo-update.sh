#!/usr/bin/env bash
# The update demo (scripts/demo.sh --update runs it after the main demo, which stages the
# demo product in $MELVOX_OUT/demo): version 100 of the demo product is installed with its
# update agent, version 101 is published with melvox-pack publish on nginx (127.0.0.1), the
# product runs, and its agent is started as the product would start it. The agent's X_
# copy probes, asks (answered here with a key press, as a person would), downloads with
# progress, ends the product, runs the update setup, records the new version and starts
# the product again.
#   MELVOX_OUT   output folder (default: out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MELVOX_OUT=${MELVOX_OUT:-$root/out}
out=$MELVOX_OUT
stage=$out/demo
if [ ! -f "$stage/melvox-demo.ini" ]; then
  echo "no staged demo in $stage: run scripts/demo.sh --update" >&2
  exit 2
fi

work=$out/demo-update
rm -rf "$work"
mkdir -p "$work/site/melvox-demo" "$work/v100" "$work/v101"

# The server: nginx at 4 MB/s, so that the download can be watched; it stops with this
# script.
source "$root/scripts/demo-run.sh"
demo_serve "$work/site"
trap demo_stop_server EXIT
url=$demo_url

# Both versions from the staged demo: the update location points at this server, and
# version 101 says so in the saved update description it installs.
for version in 100 101; do
  cp "$stage"/melvox-demo.exe "$stage"/melvox-engine.exe "$stage"/readme.txt "$stage"/data.bin "$work/v$version/"
  sed -e "s|^UpdateLocation=.*|UpdateLocation=$url|" -e "s|^VersionOriginal=.*|VersionOriginal=$version|" \
      "$root/examples/demo/melvox-demo.ini" > "$work/v$version/melvox-demo.ini"
  echo "version $version of the demo data" > "$work/v$version/readme.txt"
  (cd "$work/v$version" && "$out/bin/melvox-pack" build melvox-demo.ini -o setup.exe --quiet)
done
cp "$work/v101/setup.exe" "$work/site/melvox-demo/melvox-demo-101.exe"
"$out/bin/melvox-pack" publish "$work/site/melvox-demo/melvox-demo-101.exe" \
  -o "$work/site/melvox-demo/melvox-demo.info" \
  "DownloadURL_UPDATE=$url" VersionNew=101 Stamp=2 ProgramName=Melvox\ Demo \
  RequestConfirmationBeforeDownload=1 BackgroundUpdate=1 "ShutDownMethod=Using WM_CLOSE" \
  RestartProcess=1 "RunningProcess=<InstallDir>\\MelvoxDemo.exe"
echo "published:     $url/melvox-demo.info -> melvox-demo-101.exe"

source "$root/scripts/wine-env.sh"
target_win='C:\Program Files\Melvox Demo'
target=$(winepath -u "$target_win" 2>/dev/null)
rm -rf "$target"
echo "installing version 100 ..."
(cd "$work/v100" && wine setup.exe /hide </dev/null >/dev/null 2>&1)
version_of() { sed -n 's/^VersionOriginal=\([0-9-]*\).*/\1/p' "$target/melvox-demo.original" | tr -d '\r'; }
echo "installed:     version $(version_of) in $target_win"

trace=$work/trace.txt ready=$work/viewer.ready
wine "$out/bin/melvox-debugview.exe" --out "$(winepath -w "$trace")" --ready "$(winepath -w "$ready")" \
     --timeout 600 </dev/null >/dev/null 2>&1 &
viewer=$!
for _ in $(seq 200); do [ -f "$ready" ] && break; sleep 0.1; done

(cd "$target" && exec wine MelvoxDemo.exe </dev/null >/dev/null 2>&1) &
sleep 2
echo "starting the agent as the product would: DemoAgent.exe /TEST=1"
(cd "$target" && wine DemoAgent.exe /TEST=1 </dev/null >/dev/null 2>&1)

# The question before the download, answered with Enter (Yes) once it shows.
question=$work/question.png progress=$work/download-window.png
for _ in $(seq 1200); do
  box=$(xdotool search --onlyvisible --name '^Melvox Demo Update$' 2>/dev/null | head -1 || true)
  if [ -n "$box" ]; then
    sleep 0.5
    import -window root "$question"
    xdotool mousemove --window "$box" 8 8 click 1 >/dev/null 2>&1 || true
    xdotool windowfocus --sync "$box" >/dev/null 2>&1 || true
    sleep 0.2
    xdotool key Return
    break
  fi
  sleep 0.1
done
shot_taken=0
for _ in $(seq 1200); do
  if [ "$shot_taken" = 0 ] && grep -aq "HTTP_DownloadFile_Incremental\|PerformAutoUpdate-4" "$trace" 2>/dev/null; then
    sleep 1
    import -window root "$progress"
    shot_taken=1
  fi
  [ "$(version_of)" = 101 ] && break
  sleep 0.1
done
sleep 3
echo "stopping the agent's copy: DemoAgent.exe /_ZZ=99 /STOP=0"
(cd "$target" && wine DemoAgent.exe /_ZZ=99 /STOP=0 </dev/null >/dev/null 2>&1) || true
sleep 3
wine taskkill /im MelvoxDemo.exe >/dev/null 2>&1 || true
wine "$out/bin/melvox-debugview.exe" --stop >/dev/null 2>&1 || true
wait "$viewer" 2>/dev/null || true

echo
echo "---- trace lines of the update ----"
grep -a -E "PerformAutoUpdate|GetOkToPerformAU|ShutDown|WinExec|melvox-engine: (installing|exit)|Version" "$trace" 2>/dev/null | head -40 || true
echo "-----------------------------------"
now=$(version_of)
echo "version now:   $now"
echo "readme now:    $(tr -d '\r' < "$target/readme.txt")"
[ -f "$question" ] && echo "screenshot:    $question (the question)"
[ -f "$progress" ] && echo "screenshot:    $progress (the update under way)"
[ "$now" = 101 ]
