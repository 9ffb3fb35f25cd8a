#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, then builds and runs the whole test suite: the plain,
# AddressSanitizer/UBSan and ThreadSanitizer builds, the Windows build under Wine, and the fuzz
# targets for a bounded time. Exits non-zero on the first failure, and ends with the wall time of
# each stage. Compiler output, clang-tidy verdicts and the Windows dependencies are cached outside
# the checkout (scripts/cache-env.sh), so a second run on the same machine, even from a fresh
# clone elsewhere, rebuilds little.
#   TVX_PRESETS="dev"   only some of the native builds
#   TVX_WINDOWS=0       leave out the Windows build
#   TVX_FUZZ=0          leave out the fuzz run (TVX_FUZZ_SECONDS: the time all targets share)
#   TVX_STYLE=0         leave out the formatting and clang-tidy checks
#   TVX_JOBS=N          build and test parallelism (default: the processors this run may use)
#   TVX_CACHE_DIR=DIR   where the caches live (default: $XDG_CACHE_HOME/tarvex or ~/.cache/tarvex)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/stages.sh
trap tvx_stage_report EXIT

tvx_stage packages bash scripts/setup-debian.sh
source scripts/cache-env.sh

# nproc counts only the processors this process may run on (taskset, cgroups).
jobs=${TVX_JOBS:-$(nproc)}
export TVX_JOBS=$jobs
for preset in ${TVX_PRESETS:-dev asan tsan}; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  tvx_stage "$preset build" cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test"
  tvx_stage "$preset test" ctest --preset "$preset" -j"$jobs"
  if [ "$preset" = dev ] && [ "${TVX_STYLE:-1}" != 0 ]; then
    TVX_TIDY_BUILD=build/dev tvx_stage style bash scripts/check-style.sh
  fi
done

if [ "${TVX_WINDOWS:-1}" != 0 ]; then
  bash scripts/test-windows.sh
fi
if [ "${TVX_FUZZ:-1}" != 0 ] && [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
fi
ccache --show-stats 2>/dev/null | grep -E '^ *(Hits|Misses|Cache size)' || true
