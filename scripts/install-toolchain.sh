#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, as root.
# Idempotent: packages already present are left alone, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

need=(cmake g++ clang libclang-rt-14-dev zlib1g-dev libdeflate-dev libssl-dev libgtest-dev googletest
      g++-mingw-w64-i686 libz-mingw-w64-dev
      wine wine32:i386 xvfb xauth xdotool imagemagick osslsigncode nsis
      python3 python3-pefile icoutils x11-utils openssl fonts-wine nginx-light curl strace
      libcurl4-openssl-dev python3-matplotlib
      fonts-wqy-microhei fonts-dejavu-core)

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
