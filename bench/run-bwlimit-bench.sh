#!/usr/bin/env bash
# The achieved upload rate under tarvex-upload --bwlimit, against the cap: three files at once
# (the cap is for all of them together) to the embedded local service, each cap for about
# TVX_BWLIMIT_SECONDS (default 4) seconds of transfer past the bucket's first second.
# Rate = (bytes sent - one second of the cap) / (first transfer begin to last transfer end),
# from the "t" of the tool's --json event lines. Caps: TVX_BWLIMIT_CAPS (default "4M 16M 64M"),
# each in MiB/s. Then single small files, each a few blocks or less, whose last block is most of
# what they send: TVX_BWLIMIT_SMALL (default "100K:1468006 16K:368640"), each CAP:BYTES with the
# cap as --bwlimit takes it (K = 1024); "1K:368640" is the slow case of a 360 KiB file at
# 1 KiB/s (six minutes). Files live in a temporary folder under TMPDIR and are deleted afterwards.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${TVX_BWLIMIT_SECONDS:-4}
caps=${TVX_BWLIMIT_CAPS:-"4M 16M 64M"}
small=${TVX_BWLIMIT_SMALL:-"100K:1468006 16K:368640"}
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

# rate_of JSONL SENT CAP_BYTES: the achieved rate past the first second, as a ratio to the cap.
rate_of() {
  local begin end
  begin=$(grep '"name":"EVENT_UPLOAD_TRANSFER_BEGIN"' "$1" |
    sed -nE 's/.*"t":([0-9.e+-]+).*/\1/p' | sort -g | head -n1)
  end=$(grep '"name":"EVENT_UPLOAD_TRANSFER_END"' "$1" |
    sed -nE 's/.*"t":([0-9.e+-]+).*/\1/p' | sort -g | tail -n1)
  awk -v sent="$2" -v cap="$3" -v b="$begin" -v e="$end" 'BEGIN {
    printf "%10.3f %14.2f %8.3f\n", e - b, (sent - cap) / (e - b) / 1024, (sent - cap) / (e - b) / cap }'
}
echo
printf '%-6s %12s %10s %14s %8s\n' cap bytes seconds "achieved KiB/s" ratio
for case in $small; do
  cap=${case%%:*}
  bytes=${case#*:}
  kib=${cap%K}
  head -c "$bytes" /dev/urandom >"$work/small.bin"
  "$tool" --json --bwlimit "$cap" "$work/small.bin" >"$work/small.jsonl"
  printf '%-6s %12d ' "$cap" "$bytes"
  rate_of "$work/small.jsonl" "$bytes" $((kib * 1024))
done
