#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, then builds and runs the whole test suite in the plain,
# AddressSanitizer/UBSan and ThreadSanitizer builds. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh

jobs=$(nproc)
for preset in ${TVX_PRESETS:-dev asan tsan}; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j"$jobs"
done
