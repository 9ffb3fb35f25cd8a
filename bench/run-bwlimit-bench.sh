#!/usr/bin/env bash
# The achieved upload rate under tarvex-upload --bwlimit, against the cap: three files at once
# (the cap is for all of them together) to the embedded local service, each cap for about
# TVX_BWLIMIT_SECONDS (default 4) seconds of transfer past the bucket's first second.
# Rate = (bytes sent - one second of the cap) / (first transfer begin to last transfer end),
# from the "t" of the tool's --json event lines. Caps: TVX_BWLIMIT_CAPS (default "4M 16M 64M"),
# each in MiB/s. Files live in a temporary folder under TMPDIR and are deleted afterwards.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${TVX_BWLIMIT_SECONDS:-4}
caps=${TVX_BWLIMIT_CAPS:-"4M 16M 64M"}
build="$repo/build/release"
(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-3}" --target tarvex-upload >/dev/null
)
tool="$build/tools/tarvex-upload/tarvex-upload"
work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-bwlimit-XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %12s %14s %8s\n' cap bytes "achieved MiB/s" ratio
for cap in $caps; do
  mib=${cap%M}
  total=$(((seconds + 1) * mib * 1048576))
  part=$((total / 3))
  for i in 1 2 3; do head -c "$part" /dev/urandom >"$work/f$i.bin"; done
  "$tool" --json --bwlimit "$cap" "$work/f1.bin" "$work/f2.bin" "$work/f3.bin" >"$work/run.jsonl"
  begin=$(grep '"name":"EVENT_UPLOAD_TRANSFER_BEGIN"' "$work/run.jsonl" |
    sed -nE 's/.*"t":([0-9.e+-]+).*/\1/p' | sort -g | head -n1)
  end=$(grep '"name":"EVENT_UPLOAD_TRANSFER_END"' "$work/run.jsonl" |
    sed -nE 's/.*"t":([0-9.e+-]+).*/\1/p' | sort -g | tail -n1)
  awk -v cap="$cap" -v mib="$mib" -v sent=$((3 * part)) -v b="$begin" -v e="$end" 'BEGIN {
    rate = (sent - mib * 1048576) / (e - b) / 1048576
    printf "%-6s %12d %14.2f %8.3f\n", cap, sent, rate, rate / mib }'
done
