#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, then builds and runs the whole test suite: the plain,
# AddressSanitizer/UBSan and ThreadSanitizer builds, the Windows build under Wine, and the fuzz
# targets for a bounded time. Exits non-zero on the first failure.
#   TVX_PRESETS="dev"   only some of the native builds
#   TVX_WINDOWS=0       leave out the Windows build
#   TVX_FUZZ=0          leave out the fuzz run (TVX_FUZZ_SECONDS: the time all targets share)
#   TVX_STYLE=0         leave out the formatting and clang-tidy checks
#   TVX_JOBS=N          build and test parallelism (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

jobs=${TVX_JOBS:-$(nproc)}
for preset in ${TVX_PRESETS:-dev asan tsan}; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j"$jobs"
  if [ "$preset" = dev ] && [ "${TVX_STYLE:-1}" != 0 ]; then
    TVX_JOBS=$jobs TVX_TIDY_BUILD=build/dev bash scripts/check-style.sh
  fi
done

if [ "${TVX_WINDOWS:-1}" != 0 ]; then
  bash scripts/test-windows.sh
fi
if [ "${TVX_FUZZ:-1}" != 0 ] && [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
