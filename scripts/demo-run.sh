# Sourced by the demo scripts (needs $root and $out, and for demo_run the Wine
# environment of scripts/wine-env.sh). demo_run FOLDER EXE TITLE SHOT DELAY runs FOLDER/EXE
# under Wine with the debug viewer writing FOLDER/trace.txt, takes a screenshot SHOT DELAY
# seconds after a window titled TITLE shows, and sets demo_code to the exit code.
demo_run() {
  local folder=$1 exe=$2 title=$3 shot=$4 delay=$5
  local trace=$folder/trace.txt ready=$folder/viewer.ready
  rm -f "$trace" "$shot" "$ready"
  wine "$out/bin/melvox-debugview.exe" --out "$(winepath -w "$trace")" --ready "$(winepath -w "$ready")" \
       --timeout 300 </dev/null >/dev/null 2>&1 &
  local viewer=$!
  for _ in $(seq 200); do [ -f "$ready" ] && break; sleep 0.1; done

  echo "running $exe under Wine (display $DISPLAY) ..."
  (cd "$folder" && exec wine "$exe" </dev/null >/dev/null 2>&1) &
  local setup=$!
  for _ in $(seq 600); do
    if xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; then
      sleep "$delay"
      import -window root "$shot"
      break
    fi
    kill -0 "$setup" 2>/dev/null || break
    sleep 0.05
  done
  demo_code=0
  wait "$setup" || demo_code=$?
  wine "$out/bin/melvox-debugview.exe" --stop >/dev/null 2>&1 || true
  wait "$viewer" 2>/dev/null || true
}

# demo_serve SITE serves the folder SITE with nginx on 127.0.0.1 at 4 MB/s (through the
# scenarios' helper) and sets demo_url to SITE/melvox-demo's address and demo_server to
# the serving process; demo_stop_server ends it.
demo_serve() {
  local site=$1 urlfile=$1.url
  rm -f "$urlfile"
  python3 - "$root/tests/e2e" "$site" "$urlfile" <<'PY' &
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
  demo_server=$!
  for _ in $(seq 300); do [ -f "$urlfile" ] && break; sleep 0.1; done
  [ -f "$urlfile" ] || { echo "the web server did not start" >&2; exit 1; }
  demo_url=$(cat "$urlfile")
}

demo_stop_server() {
  kill "$demo_server" 2>/dev/null || true
  wait "$demo_server" 2>/dev/null || true
}
