#!/usr/bin/env bash
# Runs a Windows program under Wine on the project's virtual display and returns
# its exit code. Used by CTest as the emulator for Windows test binaries.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
exec wine "$@"
