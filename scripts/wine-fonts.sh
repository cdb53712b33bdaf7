#!/usr/bin/env bash
# Gives a Wine prefix the fonts a Windows user has, so that screenshots show what a user
# sees: Marlett (the caption buttons' glyphs), Tahoma (the dialogs' face) and fallbacks
# for Chinese, Japanese and Korean text (WenQuanYi Micro Hei) and for Hebrew and Arabic
# (DejaVu Sans), linked behind Tahoma as Windows links its own fallbacks. Idempotent:
# copies and registry values are simply written again. Needs WINEPREFIX and a display.
set -euo pipefail
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
for f in marlett.ttf tahoma.ttf tahomabd.ttf; do
  for dir in /usr/share/wine/fonts /usr/lib/wine/fonts; do
    if [ -f "$dir/$f" ]; then cp -f "$dir/$f" "$fonts/$f"; break; fi
  done
done
key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
reg() { wine reg add "$@" /f >/dev/null 2>&1 9>&- || true; }
reg "$key\\Fonts" /v "Marlett (TrueType)" /d marlett.ttf
reg "$key\\Fonts" /v "Tahoma (TrueType)" /d tahoma.ttf
reg "$key\\Fonts" /v "Tahoma Bold (TrueType)" /d tahomabd.ttf
cjk=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
rtl=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
links=""
[ -f "$cjk" ] && links="wqy-microhei.ttc,WenQuanYi Micro Hei"
[ -f "$rtl" ] && links="${links:+$links\\0}DejaVuSans.ttf,DejaVu Sans"
if [ -n "$links" ]; then
  for face in Tahoma "MS Sans Serif" "Microsoft Sans Serif" Verdana; do
    reg "$key\\FontLink\\SystemLink" /v "$face" /t REG_MULTI_SZ /d "$links"
  done
fi
# The faces Windows programs ask for by name in East Asian texts.
if [ -f "$cjk" ]; then
  for face in SimSun NSimSun "MS Gothic" "MS PGothic" "MS UI Gothic" Gulim PMingLiU MingLiU; do
    reg 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei"
  done
fi
