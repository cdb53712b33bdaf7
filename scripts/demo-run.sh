# Sourced by the demo scripts. demo_run FOLDER EXE TITLE SHOT DELAY runs FOLDER/EXE under
# Wine with the debug viewer writing FOLDER/trace.txt, takes a screenshot SHOT DELAY
# seconds after a window titled TITLE shows, and sets demo_code to the exit code.
# Needs $out (the output folder) and the Wine environment (scripts/wine-env.sh).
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
