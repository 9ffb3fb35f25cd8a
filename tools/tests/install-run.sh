#!/usr/bin/env bash
# What `cmake --install` puts in place works on its own: the installed tool loads the installed
# library and uploads the installed README through it to its embedded service.
# Usage: install-run.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1 ||
  fail "install: $(cat "$work/install.out")"
bin=$work/prefix/bin
lib=$(dirname "$(find "$work/prefix" -name libTarvexUpload.so | head -1)")
readme=$(find "$work/prefix" -name README.md | head -1)
[ -x "$bin/tarvex-upload" ] && [ -x "$bin/tarvex-service" ] || fail "no tools in $bin"
[ -f "$lib/libTarvexUpload.so" ] && [ -n "$readme" ] || fail "no library or README installed"
"$bin/tarvex-service" --help >/dev/null 2>&1 || fail "the installed tarvex-service does not start"
"$bin/tarvex-upload" --module "$lib/libTarvexUpload.so" "$readme" >"$work/run.out" 2>&1 ||
  fail "the installed tool: $(cat "$work/run.out")"
grep -q 'complete, video id .*service verdict: digests match' "$work/run.out" ||
  fail "no verified upload: $(cat "$work/run.out")"
echo "installed tools, library and README work on their own"
