#!/usr/bin/env bash
# The upload page in Debian's headless Chromium, driven by playwright-core (no browser download):
# run.sh TARVEX_UPLOAD TARVEX_SERVICE WORK_DIR. The npm packages come from the lockfile into WORK_DIR; the
# screenshots are kept in WORK_DIR/screenshots. Exits 77 (skipped) without a chromium.
set -euo pipefail
tool=$1
service=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
chromium=$(command -v chromium || command -v chromium-headless-shell || true)
if [ -z "$chromium" ]; then
  echo "no chromium: run scripts/setup-debian.sh" >&2
  exit 77
fi
mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
if ! cmp -s "$here/package-lock.json" "$work/node_modules/.package-lock.json.installed" 2>/dev/null; then
  (cd "$work" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
  cp "$here/package-lock.json" "$work/node_modules/.package-lock.json.installed"
fi
# The tests' shared module goes beside them, where their imports look for it.
cp "$here/harness.mjs" "$work/"
for test in "$here"/*.test.mjs; do
  cp "$test" "$work/"
  TVX_TOOL="$tool" TVX_SERVICE="$service" TVX_CHROMIUM="$chromium" TVX_WORK="$work" \
    node "$work/$(basename "$test")"
done
