#!/usr/bin/env bash
# Screenshots of the stub's windows at 96, 144 and 192 DPI (Wine's LogPixels): the
# message box in each style, a long bold-heading box, German captions, the main window
# with its bars (left to right and right to left) and the inform dialog. Each DPI has
# a Wine prefix of its own (out/wineprefix-dpiN), so the test prefix stays at 96.
# Output: out/screenshots-dpi/<dpi>/*.png (each trimmed to the window) and one contact
# sheet per DPI, out/screenshots-dpi/sheet-<dpi>.png.
#   bash scripts/screenshots-dpi.sh [DPI ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MELVOX_OUT:-$root/out}
uitest="$out/bin/melvox-uitest.exe"
[ -f "$uitest" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
dpis=("$@")
[ ${#dpis[@]} -gt 0 ] || dpis=(96 144 192)
shots="$out/screenshots-dpi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts uitest with the arguments, waits for a line starting with $1 on its output,
# takes the screenshot $2 and ends the program (its window by a timeout, or killed).
shot() {
  local want=$1 name=$2
  shift 2
  local log="$work/$name.log"
  wine "$uitest" "$@" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 150); do
    grep -q "^$want" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.7
  import -window root "$dir/$name.png"
  # Trim the black desktop around the window.
  convert "$dir/$name.png" -bordercolor black -border 1 -trim +repage "$dir/$name.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true  # no window of this shot left for the next one
  sed -n 1,3p "$log" | sed "s/^/  $name: /"
}

for dpi in "${dpis[@]}"; do
  export WINEPREFIX="$out/wineprefix-dpi$dpi"
  unset DISPLAY
  source "$root/scripts/wine-env.sh"
  if [ "$(cat "$WINEPREFIX/.melvox-dpi" 2>/dev/null)" != "$dpi" ]; then
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || true
    if [ "$dpi" -gt 96 ]; then
      # Wine's own Tahoma Bold is bold only in its small bitmap sizes; above them it draws
      # the regular outlines. Without it Wine emboldens the regular face, which is what
      # the larger sizes of these prefixes need to look as Tahoma Bold does on Windows.
      wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
        /v "Tahoma Bold (TrueType)" /f >/dev/null 2>&1 || true
      rm -f "$WINEPREFIX/drive_c/windows/Fonts/tahomabd.ttf"
    fi
    wineserver -k >/dev/null 2>&1 || true
    echo "$dpi" > "$WINEPREFIX/.melvox-dpi"
  fi
  dir="$shots/$dpi"
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "== $dpi DPI"
  t="Setup found an older version of the product.<P>Do you want to replace it?"
  shot "box=" box-error       box --mode 0 --style 0x10 --timeout 4000 --title Error --text "Bad CRC!<P>This indicates that your setup file might be corrupted..."
  shot "box=" box-attention   box --mode 0 --style 0x30 --timeout 4000 --title Attention --text "Please insert <B>DISK #2</B> and press OK to continue"
  shot "box=" box-confirm     box --mode 0 --style 0x24 --timeout 4000 --title Confirm --text "$t"
  shot "box=" box-okcancel    box --mode 1 --style 0x41 --timeout 4000 --title Information --text "$t"
  shot "box=" box-yesnocancel box --mode 1 --style 0x23 --timeout 4000 --title Question --text "$t"
  shot "box=" box-retrycancel box --mode 2 --style 0x05 --timeout 4000 --title Download --text "The download failed.<P>Retry?"
  shot "box=" box-own-icon    box --mode 1 --style 0x02 --timeout 4000 --title "Own icon" --text "Abort, Retry or Ignore, the program's own icon."
  shot "box=" box-german      box --mode 1 --style 0x02 --timeout 4000 --title Fehler --font Tahoma,8,1 \
    --buttons "|&OK|&Abbrechen|&Ja|&Nein|Vorgang &abbrechen|&Wiederholen|&Ignorieren|" \
    --text "Die Datei konnte nicht geschrieben werden."
  shot "box=" box-12pt        box --mode 1 --style 0x23 --timeout 4000 --title "12 points" --font Tahoma,12,1 --text "$t"
  shot "box=" box-long-bold   box --mode 0 --style 0x30 --timeout 4000 --title Attention \
    --text "<B>$(printf 'A long line that asks for more room than the screen has. %.0s' 1 2 3 4)</B><P>$(printf 'Every word of this text must stay readable. %.0s' 1 2 3 4 5 6)"
  shot "box=" box-tall        box --mode 1 --style 0x00 --timeout 4000 --title "Tall text" --text "A line of a long list.<P>" --text-repeat 80
  shot "shown" main           main --status "Extracting Files..."
  shot "shown" main-rtl       main --status "Extracting Files..." --lang-charset 177
  token=$("$out/bin/melvox-pack" token scramble melvox-shots)
  printf 'Melvox|%s|2|0|%s' "$token" '{\rtf1\ansi{\fonttbl{\f0\fswiss Verdana;}}\f0\fs20 {\b Melvox 2.0 is out.}\par\par Faster updates, a new look and the same small setup.\par}' \
    > "$WINEPREFIX/drive_c/shots.inform"
  shot "layout" inform        inform 'C:\shots.inform' --token melvox-shots --address http://melvox.test/news --size 480,300
  montage "$dir"/*.png -background gray40 -tile 4x -geometry +6+6 "$shots/sheet-$dpi.png"
done
echo "screenshots: $shots"
