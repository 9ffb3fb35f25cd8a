#!/usr/bin/env bash
# Cross-builds the Windows DLL and the tests with mingw-w64 and runs the tests under Wine, headless,
# in a Wine prefix kept in build/windows-wine. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup-windows.sh

jobs=$(nproc)
echo "=== windows: configure and build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

export WINEPREFIX=$root/build/windows-wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.tarvex-ready" ]; then
  echo "=== windows: new Wine prefix"
  rm -rf "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # Message-only windows need no display; this keeps anything else from looking for one.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.tarvex-ready"
fi

# One server for the whole run: otherwise each test start pays for a new one, and a lingering
# server holds ctest's output pipe open.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Start Wine's background services now, so that they do not start inside test discovery and
# inherit its pipe.
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "=== windows: test"
# A Wine process start that fails for Wine's own reasons is retried once; a failing test fails twice.
ctest --preset windows -j"$jobs" --repeat until-pass:2 </dev/null
