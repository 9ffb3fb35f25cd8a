#!/usr/bin/env bash
# Checks that every C++ file is formatted with the repo's .clang-format, and runs clang-tidy with
# the repo's .clang-tidy over the project's sources in a configured native build (default
# build/dev; it must exist). A file whose preprocessed text, flags and .clang-tidy are those of an
# earlier clean check is not checked again (the verdicts live in the cache folder,
# scripts/cache-env.sh). Exits non-zero on the first kind of finding.
#   TVX_JOBS=N          files checked at once (default: the number of processors)
#   TVX_TIDY_BUILD=DIR  the build whose compile_commands.json clang-tidy reads
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TVX_JOBS:-$(nproc)}
build=${TVX_TIDY_BUILD:-build/dev}

echo "=== style: clang-format"
unformatted=$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -n 20 -P "$jobs" clang-format-14 --dry-run --Werror 2>&1 |
  grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "=== style: not formatted (run clang-format-14 -i on them):"
  echo "$unformatted"
  exit 1
fi

echo "=== style: clang-tidy ($build)"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "=== style: no $build/compile_commands.json: configure that build first"
  exit 1
fi
# Only the project's own sources; the system's and the test framework's headers are not ours.
source scripts/cache-env.sh
if ! python3 scripts/tidy-cached.py "$build" "$tvx_cache_root/clang-tidy" "$jobs" \
    "^$PWD/(platform|host|uploadlist|upload|manager|module|service|tools|digest|webui)/"; then
  echo "=== style: clang-tidy found problems"
  exit 1
fi
echo "=== style: clean"
