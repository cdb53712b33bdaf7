# Sourced by the scripts that run Windows programs: makes sure one Wine prefix
# (inside the output folder) and one virtual X display exist, and exports what
# Wine needs to use them. Safe to source from many processes at once.
#   MELVOX_OUT  output folder (default: <repo>/out)
_melvox_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export MELVOX_OUT=${MELVOX_OUT:-$_melvox_root/out}
mkdir -p "$MELVOX_OUT"
export WINEPREFIX=${WINEPREFIX:-$MELVOX_OUT/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their installers would pop up.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}

_melvox_start_display() {
  local f="$MELVOX_OUT/xvfb.display" n pid
  if [ -f "$f" ]; then
    read -r n pid < "$f"
    if kill -0 "$pid" 2>/dev/null; then echo ":$n"; return; fi
  fi
  for n in $(seq 91 180); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 9>&- &
    pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
      echo "$n $pid" > "$f"
      echo ":$n"; return
    fi
  done
  echo "no free X display" >&2
  return 1
}

{
  flock 9
  if [ -z "${MELVOX_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    DISPLAY=$(_melvox_start_display) || exit 1
    export DISPLAY
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 9>&- || true
    # Wine draws the window frames itself: with no window manager on the virtual display,
    # managed windows take seconds to close and show no caption in screenshots.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 9>&- || true
    wineserver -w
  fi
  # The fonts a Windows user has (also for a prefix made before this step existed).
  if [ ! -f "$WINEPREFIX/.melvox-fonts" ]; then
    bash "$_melvox_root/scripts/wine-fonts.sh" 9>&- && touch "$WINEPREFIX/.melvox-fonts"
  fi
  # Keep the server and Wine's own processes warm across the many short runs of a test
  # session, and start them here with no pipes of ours: a service that inherited a
  # test's output pipe would keep its reader waiting until the server ends.
  _sock=$(printf '/tmp/.wine-%s/server-%x-%x/socket' "$(id -u)" \
          "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  if [ ! -S "$_sock" ]; then
    wineserver -p >/dev/null 2>&1 9>&- || true
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$MELVOX_OUT/.wine-env.lock"
