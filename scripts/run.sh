#!/usr/bin/env bash
# The main job: installs what is missing, builds the release tool and uploads FILE... (or, without
# one, a generated sample file of 300 MiB) to the local upload service started in-process on
# loopback, showing the progress. Arguments go to tarvex-upload as they are (see --help).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

bash "$repo/scripts/setup-debian.sh"
(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-$(nproc)}" --target tarvex-upload
)
tool="$repo/build/release/tools/tarvex-upload/tarvex-upload"

if [ $# -gt 0 ]; then
  exec "$tool" "$@"
fi
sample="$(mktemp -d "${TMPDIR:-/tmp}/tarvex-sample-XXXXXX")"
trap 'rm -rf "$sample"' EXIT
echo "No file given: generating a 300 MiB sample file in $sample"
head -c $((300 << 20)) /dev/urandom >"$sample/sample.bin"
status=0
"$tool" "$sample/sample.bin" || status=$?
exit "$status"
