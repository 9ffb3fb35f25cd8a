#!/usr/bin/env bash
# Cross-builds the Windows DLL and the tests with mingw-w64 and runs the tests under Wine, headless,
# in a Wine prefix kept in build/windows-wine. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/stages.sh
trap tvx_stage_report EXIT

tvx_stage "windows setup" bash scripts/setup-windows.sh
source scripts/cache-env.sh

jobs=${TVX_JOBS:-$(nproc)}
echo "=== windows: configure and build"
cmake --preset windows >/dev/null
tvx_stage "windows build" cmake --build --preset windows -j"$jobs"

export WINEPREFIX=$root/build/windows-wine WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko install prompts; the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

new_prefix() {
  echo "=== windows: new Wine prefix"
  rm -rf "$WINEPREFIX"
  # Without address randomisation, as the tests' launcher (cmake/wine-test.sh) runs Wine.
  setarch -R wineboot -i </dev/null >/dev/null 2>&1 || return 1
  # Message-only windows need no display; this keeps anything else from looking for one.
  setarch -R wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null \
    >/dev/null 2>&1 || return 1
  wineserver -w || return 1
  touch "$WINEPREFIX/.tarvex-ready"
}
if [ ! -f "$WINEPREFIX/.tarvex-ready" ]; then
  tvx_stage "windows wine prefix" new_prefix
fi

# One server for the whole run: otherwise each test start pays for a new one, and a lingering
# server holds ctest's output pipe open.
wineserver -p
trap 'wineserver -k 2>/dev/null || true; tvx_stage_report' EXIT
# Start Wine's background services now, so that they do not start inside test discovery and
# inherit its pipe.
setarch -R wine cmd /c exit </dev/null >/dev/null 2>&1

echo "=== windows: test"
# Each test runs once. Only a run that failed before Wine started the program (no output at all)
# runs again; the launcher lists each such retry here.
retries=$root/build/windows/wine-retries.log
: >"$retries"
status=0
export TVX_WINE_RETRY_LOG=$retries
tvx_stage "windows test" ctest --preset windows -j"$jobs" </dev/null || status=$?
if [ -s "$retries" ]; then
  echo "=== windows: $(wc -l <"$retries") run(s) ended with no output and ran again:"
  cat "$retries"
fi
exit "$status"
