#!/usr/bin/env bash
# Whole-process figures of tarvex-upload against their anchors, measured side by side in one run
# (runs interleaved, medians reported), as ratios:
#   transfer phase of a 1 GiB file (EVENT_UPLOAD_TRANSFER_BEGIN to EVENT_UPLOAD_TRANSFER_END)
#     against a raw loopback TCP stream of the same file into a file (tvx_raw_stream);
#   digest phase of that file (EVENT_UPLOAD_START to both digest end events) against the floor
#     the design sets (tvx_digest_floor);
#   CPU per GiB of the transfer phase against the raw stream's;
#   peak resident memory with three 256 MiB files at once (the process's own maximum resident
#     set, which the tool's last --json line reports).
# Files live in a temporary folder under TMPDIR (default /tmp) and are deleted afterwards.
# TVX_BENCH_RUNS (default 3) sets the number of rounds, TVX_JOBS the build's parallelism.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=${TVX_BENCH_RUNS:-3}
build="$repo/build/release"

(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-3}" \
    --target tarvex-upload tvx_raw_stream tvx_digest_floor >/dev/null
)
tool="$build/tools/tarvex-upload/tarvex-upload"
raw="$build/bench/tvx_raw_stream"
floor="$build/bench/tvx_digest_floor"

work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
need_kib=$((4 * 1024 * 1024))  # the files, one copy at the service and one of the raw stream
avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$avail_kib" -lt "$need_kib" ]; then
  echo "run-process-bench: need 4 GiB free in $work" >&2
  exit 1
fi

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
head -c $((1 << 30)) /dev/urandom >"$work/big.bin"
for i in 1 2 3; do head -c $((256 << 20)) /dev/urandom >"$work/m$i.bin"; done

# num KEY < LINES: the number after "KEY": on the first line that has it.
num() { sed -nE "s/.*\"$1\":(-?[0-9.e+-]+).*/\1/p" | head -n1; }
# event_line ID < JSONL: the line of model event ID.
event_line() { grep -F "\"event\":$1,"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }

: >"$work/transfer.ratio"; : >"$work/digest.ratio"; : >"$work/cpu.ratio"
printf '%-4s %10s %10s %8s | %10s %10s %8s | %9s %9s %8s\n' run raw_s xfer_s ratio \
  digest_s floor_s ratio raw_cpu xfer_cpu ratio
for run in $(seq 1 "$runs"); do
  "$raw" "$work/big.bin" "$work/raw.out" >"$work/raw.json"
  rm -f "$work/raw.out"
  "$tool" --json "$work/big.bin" >"$work/tool.jsonl"
  "$floor" "$work/big.bin" >"$work/floor.json"

  raw_s=$(num seconds <"$work/raw.json")
  raw_cpu=$(num cpu <"$work/raw.json")
  begin_t=$(event_line 4 <"$work/tool.jsonl" | num t)
  end_t=$(event_line 6 <"$work/tool.jsonl" | num t)
  begin_cpu=$(event_line 4 <"$work/tool.jsonl" | num cpu)
  end_cpu=$(event_line 6 <"$work/tool.jsonl" | num cpu)
  start_t=$(event_line 1 <"$work/tool.jsonl" | num t)
  md5_t=$(event_line 103 <"$work/tool.jsonl" | num t)
  sha_t=$(event_line 203 <"$work/tool.jsonl" | num t)
  floor_s=$(num floor <"$work/floor.json")
  [ -n "$end_t" ] || { echo "run-process-bench: the upload did not complete" >&2; exit 1; }

  xfer_s=$(calc "$end_t - $begin_t")
  xfer_cpu=$(calc "$end_cpu - $begin_cpu")
  digest_s=$(calc "($md5_t > $sha_t ? $md5_t : $sha_t) - $start_t")
  t_ratio=$(calc "$raw_s / $xfer_s")
  d_ratio=$(calc "$digest_s / $floor_s")
  c_ratio=$(calc "$xfer_cpu / $raw_cpu")
  echo "$t_ratio" >>"$work/transfer.ratio"
  echo "$d_ratio" >>"$work/digest.ratio"
  echo "$c_ratio" >>"$work/cpu.ratio"
  printf '%-4s %10s %10s %8s | %10s %10s %8s | %9s %9s %8s\n' "$run" "$raw_s" "$xfer_s" \
    "$t_ratio" "$digest_s" "$floor_s" "$d_ratio" "$raw_cpu" "$xfer_cpu" "$c_ratio"
  [ "$run" -eq 1 ] && echo "     floor detail: $(cat "$work/floor.json")"
done

"$tool" --json "$work/m1.bin" "$work/m2.bin" "$work/m3.bin" >"$work/three.jsonl"
exit_line=$(grep -F '"kind":"exit"' "$work/three.jsonl")
[ "$(echo "$exit_line" | num status)" = 0 ] ||
  { echo "run-process-bench: the three uploads did not complete" >&2; exit 1; }
rss_kib=$(($(echo "$exit_line" | num peak_rss) / 1024))

echo
echo "| What | Ratio (median of $runs) | Goal |"
echo "|---|---|---|"
echo "| Transfer phase, 1 GiB, throughput ours/raw stream | $(median <"$work/transfer.ratio") | >= 0.80 |"
echo "| Digest phase, 1 GiB, time ours/floor | $(median <"$work/digest.ratio") | <= 1.10 |"
echo "| CPU per GiB transferred, ours/raw stream | $(median <"$work/cpu.ratio") | report |"
echo "| Peak resident memory, three 256 MiB files at once | $((rss_kib / 1024)) MiB | <= 80 MiB |"
