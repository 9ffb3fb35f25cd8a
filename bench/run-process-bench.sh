#!/usr/bin/env bash
# Whole-process figures of tarvex-upload against their anchors, measured side by side in one run
# (rounds interleaved, medians reported). Every upload of a 1 GiB file goes to a tarvex-service
# process of its own, started afresh for it:
#   engine alone: the service in its bench mode (--bench-no-digest: blocks stored, never
#     digested), so nothing waits for the service's digests. Transfer phase
#     (EVENT_UPLOAD_TRANSFER_BEGIN to EVENT_UPLOAD_TRANSFER_END) against a raw loopback TCP
#     stream of the same file into a file (tvx_raw_stream), and the tool's CPU over that phase
#     against the raw stream's whole CPU (sender and receiver); also against the same raw stream
#     with one chunk in flight (--stop-and-wait), the bound of a protocol that answers each block
#     before the next is sent;
#   end to end with verification: the service digesting as it does for real; transfer phase
#     against the slower of the raw stream and the MD5 kernel over the file's bytes in memory
#     (the service must finish its MD5 before it answers the last block);
#   whole job with the digest pause off (--no-digest-pause), EVENT_UPLOAD_START to
#     EVENT_UPLOAD_TRANSFER_END, against the slower digest alone (one pass reading the file)
#     plus that transfer bound;
#   digest phase with the pause on (the default), EVENT_UPLOAD_START to both digest end events,
#     against its floor (tvx_digest_floor: both digests side by side, each pausing per chunk as
#     the throttle does for the workers still running);
#   peak resident memory with three 256 MiB files at once (embedded service, the tool's own
#     maximum resident set from its last --json line).
# Files live in a temporary folder under TMPDIR (default /tmp) and are deleted afterwards.
# TVX_BENCH_RUNS (default 3) sets the number of rounds, TVX_JOBS the build's parallelism,
# TVX_BENCH_WINDOW the blocks in flight the services declare (tarvex-service --window, default 8).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=${TVX_BENCH_RUNS:-3}
build="$repo/build/release"

(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-3}" \
    --target tarvex-upload tarvex-service tvx_raw_stream tvx_digest_floor >/dev/null
)
tool="$build/tools/tarvex-upload/tarvex-upload"
service="$build/service/tool/tarvex-service"
raw="$build/bench/tvx_raw_stream"
floor="$build/bench/tvx_digest_floor"

work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-bench-XXXXXX")"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
need_kib=$((4 * 1024 * 1024))  # the files, one copy at a service and one of the raw stream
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
# event_line ID < JSONL: the line of model event ID (the manager's lines carry "event" too).
event_line() { grep -F '"kind":"event"' | grep -F "\"event\":$1,"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.4f\", $1 }"; }
max() { calc "($1 > $2) ? $1 : $2"; }

# upload OUT SERVICE_FLAGS TOOL_FLAGS: uploads big.bin with the tool to a new tarvex-service
# process started with SERVICE_FLAGS (its data in a new folder), the --json lines into OUT.
upload() {
  local out="$1" service_flags="$2" tool_flags="$3"
  local config="$work/client.json"
  rm -rf "$work/service" "$config"
  mkdir "$work/service"
  # shellcheck disable=SC2086
  TARVEX_SKEY="" "$service" --quiet --data-dir "$work/service" --write-config "$config" \
    --write-login-key --window "${TVX_BENCH_WINDOW:-8}" $service_flags >/dev/null &
  service_pid=$!
  for _ in $(seq 1 100); do [ -s "$config" ] && break; sleep 0.05; done
  [ -s "$config" ] || { echo "run-process-bench: tarvex-service did not start" >&2; exit 1; }
  # shellcheck disable=SC2086
  "$tool" --config "$config" --json $tool_flags "$work/big.bin" >"$out"
  kill "$service_pid"
  wait "$service_pid" || true
  service_pid=""
  rm -rf "$work/service"
  [ -n "$(event_line 6 <"$out" | num t)" ] ||
    { echo "run-process-bench: the upload did not complete" >&2; exit 1; }
}
# phase OUT FROM TO KEY: the difference of KEY ("t" or "cpu") between events FROM and TO.
phase() { calc "$(event_line "$3" <"$1" | num "$4") - $(event_line "$2" <"$1" | num "$4")"; }

for f in engine engine_cpu engine_saw e2e job digest; do : >"$work/$f.ratio"; done
printf '%-3s %6s %6s %6s %6s %6s | %6s %6s %6s %6s %6s | %6s %6s | %6s %6s | %6s %6s %6s\n' \
  run raw_s raw_cpu saw_s md5_s sha1_s eng_s eng_cpu eng_r cpu_r saw_r e2e_s e2e_r job_s job_r \
  dig_s floor dig_r
for run in $(seq 1 "$runs"); do
  "$raw" "$work/big.bin" "$work/raw.out" >"$work/raw.json"
  "$raw" "$work/big.bin" "$work/raw.out" --stop-and-wait >"$work/saw.json"
  rm -f "$work/raw.out"
  "$floor" "$work/big.bin" >"$work/floor.json"
  upload "$work/engine.jsonl" --bench-no-digest --no-digest-pause
  upload "$work/e2e.jsonl" "" --no-digest-pause
  upload "$work/paused.jsonl" "" ""

  raw_s=$(num seconds <"$work/raw.json")
  raw_cpu=$(num cpu <"$work/raw.json")
  saw_s=$(num seconds <"$work/saw.json")
  # The service's MD5 as fast as the digest can go: its kernel, not a pass that reads the file.
  md5_s=$(num md5_kernel <"$work/floor.json")
  md5_read_s=$(num md5 <"$work/floor.json")
  sha1_s=$(num sha1 <"$work/floor.json")
  floor_s=$(num floor <"$work/floor.json")

  eng_s=$(phase "$work/engine.jsonl" 4 6 t)
  eng_cpu=$(phase "$work/engine.jsonl" 4 6 cpu)
  eng_r=$(calc "$raw_s / $eng_s")
  cpu_r=$(calc "$eng_cpu / $raw_cpu")
  saw_r=$(calc "$saw_s / $eng_s")

  bound_s=$(max "$raw_s" "$md5_s")
  e2e_s=$(phase "$work/e2e.jsonl" 4 6 t)
  e2e_r=$(calc "$e2e_s / $bound_s")
  job_s=$(phase "$work/e2e.jsonl" 1 6 t)
  job_r=$(calc "$job_s / ($(max "$md5_read_s" "$sha1_s") + $bound_s)")

  start_t=$(event_line 1 <"$work/paused.jsonl" | num t)
  md5_t=$(event_line 103 <"$work/paused.jsonl" | num t)
  sha_t=$(event_line 203 <"$work/paused.jsonl" | num t)
  dig_s=$(calc "$(max "$md5_t" "$sha_t") - $start_t")
  dig_r=$(calc "$dig_s / $floor_s")

  echo "$eng_r" >>"$work/engine.ratio"
  echo "$cpu_r" >>"$work/engine_cpu.ratio"
  echo "$saw_r" >>"$work/engine_saw.ratio"
  echo "$e2e_r" >>"$work/e2e.ratio"
  echo "$job_r" >>"$work/job.ratio"
  echo "$dig_r" >>"$work/digest.ratio"
  printf '%-3s %6.3f %6.3f %6.3f %6.3f %6.3f | %6.3f %6.3f %6.3f %6.3f %6.3f | %6.3f %6.3f | %6.3f %6.3f | %6.3f %6.3f %6.3f\n' \
    "$run" "$raw_s" "$raw_cpu" "$saw_s" "$md5_s" "$sha1_s" "$eng_s" "$eng_cpu" "$eng_r" "$cpu_r" "$saw_r" \
    "$e2e_s" "$e2e_r" "$job_s" "$job_r" "$dig_s" "$floor_s" "$dig_r"
  echo "    load $(cut -d' ' -f1-3 /proc/loadavg); floor detail: $(cat "$work/floor.json")"
done

"$tool" --json "$work/m1.bin" "$work/m2.bin" "$work/m3.bin" >"$work/three.jsonl"
exit_line=$(grep -F '"kind":"exit"' "$work/three.jsonl")
[ "$(echo "$exit_line" | num status)" = 0 ] ||
  { echo "run-process-bench: the three uploads did not complete" >&2; exit 1; }
rss_kib=$(($(echo "$exit_line" | num peak_rss) / 1024))

echo
echo "| What | Median of $runs | Goal |"
echo "|---|---|---|"
echo "| Engine alone: transfer phase, throughput ours/raw stream | $(median <"$work/engine.ratio") | >= 0.85 |"
echo "| Engine alone: CPU per GiB, ours/raw stream's whole CPU | $(median <"$work/engine_cpu.ratio") | <= 1.2 |"
echo "| Engine alone: transfer phase, throughput ours/stop-and-wait raw stream | $(median <"$work/engine_saw.ratio") | report |"
echo "| With verification: transfer phase / max(raw stream, service's MD5) | $(median <"$work/e2e.ratio") | <= 1.10 |"
echo "| Whole job, pause off / (slower digest + transfer bound) | $(median <"$work/job.ratio") | <= 1.15 |"
echo "| Digest phase, pause on, time ours/floor | $(median <"$work/digest.ratio") | <= 1.10 |"
echo "| Peak resident memory, three 256 MiB files at once | $((rss_kib / 1024)) MiB | <= 80 MiB |"
