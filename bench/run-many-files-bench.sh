#!/usr/bin/env bash
# Many small files: tarvex-upload --parallel 8 --no-digest-pause to the embedded local service,
# against curl putting the same files 8 at a time to a plain PUT server on loopback
# (bench/put_server.py), in the same run. Counts: TVX_MANY_COUNTS (default "1000 5000"), files of
# TVX_MANY_BYTES (default 65536) each, TVX_MANY_ROUNDS rounds (default 3; medians printed).
# Per count: seconds per file of each, the ratio tool/curl, and the tool's peak RSS (GNU time's
# maximum resident set). Then the growth of the tool's per-file time from the first count to the
# last, beside what n log n allows. Then the tool's peak RSS at the first count with --parallel
# each of TVX_MANY_SLOTS (default "1 8 16"; empty: skipped), medians of the rounds, and what one
# more parallel upload costs from the first to the last of them. Files live in a temporary folder
# under TMPDIR, deleted after.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
counts=${TVX_MANY_COUNTS:-"1000 5000"}
bytes=${TVX_MANY_BYTES:-65536}
rounds=${TVX_MANY_ROUNDS:-3}
slots=${TVX_MANY_SLOTS-"1 8 16"}
build="$repo/build/release"
(
  cd "$repo"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"${TVX_JOBS:-3}" --target tarvex-upload >/dev/null
)
tool="$build/tools/tarvex-upload/tarvex-upload"
for need in curl python3 /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "needs $need" >&2; exit 2; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/tvx-many-XXXXXX")"
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

max=0
for n in $counts; do [ "$n" -gt "$max" ] && max=$n; done
mkdir "$work/files" "$work/home"
# One random block, each file a distinct prefix so that no two share digests.
head -c "$bytes" /dev/urandom >"$work/seed"
for ((i = 1; i <= max; i++)); do
  printf '%08d' "$i" | cat - "$work/seed" | head -c "$bytes" >"$work/files/f$i.mp4"
done

python3 "$repo/bench/put_server.py" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
[ -n "$port" ] || { echo "the PUT server did not start" >&2; exit 1; }

# One tool run over names[] at --parallel $1 in a fresh service folder and upload list (every
# file a new upload): its wall seconds and peak RSS (KB) go to $work/time. Every file must arrive.
run_tool() {
  rm -rf "$work/home" && mkdir "$work/home"
  (cd "$work/files" && HOME="$work/home" TMPDIR="$work/home" /usr/bin/time -f '%e %M' \
    -o "$work/time" "$tool" --parallel "$1" --no-digest-pause "${names[@]}" >"$work/tool.out")
  local done_count
  done_count=$(grep -c ': complete,' "$work/tool.out" || true)
  [ "$done_count" -eq "${#names[@]}" ] || {
    echo "tool: $done_count of ${#names[@]} complete" >&2
    exit 1
  }
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, medians"
printf '%6s %14s %14s %10s %12s\n' files "tool ms/file" "curl ms/file" tool/curl "peak RSS MB"
declare -A per_file
for n in $counts; do
  names=()
  for ((i = 1; i <= n; i++)); do names+=("f$i.mp4"); done
  : >"$work/curl.cfg"
  for name in "${names[@]}"; do
    printf 'upload-file = "%s"\nurl = "http://127.0.0.1:%s/%s"\noutput = "/dev/null"\n' \
      "$work/files/$name" "$port" "$name" >>"$work/curl.cfg"
  done
  : >"$work/tool.s"
  : >"$work/tool.rss"
  : >"$work/curl.s"
  for ((r = 1; r <= rounds; r++)); do
    run_tool 8
    read -r secs rss <"$work/time"
    echo "$secs" >>"$work/tool.s"
    echo "$rss" >>"$work/tool.rss"
    /usr/bin/time -f '%e' -o "$work/time" curl -sS --no-progress-meter --fail --parallel --parallel-max 8 \
      -K "$work/curl.cfg"
    cat "$work/time" >>"$work/curl.s"
  done
  tool_s=$(median <"$work/tool.s")
  curl_s=$(median <"$work/curl.s")
  rss_kb=$(median <"$work/tool.rss")
  per_file[$n]=$(awk -v s="$tool_s" -v n="$n" 'BEGIN { printf "%.6f", s / n }')
  awk -v n="$n" -v t="$tool_s" -v c="$curl_s" -v m="$rss_kb" 'BEGIN {
    printf "%6d %14.3f %14.3f %10.2f %12.1f\n", n, 1000 * t / n, 1000 * c / n, t / c, m / 1024 }'
done
first=${counts%% *}
last=${counts##* }
if [ "$first" != "$last" ]; then
  awk -v a="${per_file[$first]}" -v b="${per_file[$last]}" -v na="$first" -v nb="$last" 'BEGIN {
    printf "growth of the tool'"'"'s per-file time %d -> %d files: %.3f (n log n allows %.3f)\n",
      na, nb, b / a, log(nb) / log(na) }'
fi

# Peak memory against the uploads at once, at the first count.
if [ -n "$slots" ]; then
  names=()
  for ((i = 1; i <= first; i++)); do names+=("f$i.mp4"); done
  declare -A slot_rss
  for p in $slots; do
    : >"$work/slot.rss"
    for ((r = 1; r <= rounds; r++)); do
      run_tool "$p"
      read -r _ rss <"$work/time"
      echo "$rss" >>"$work/slot.rss"
    done
    slot_rss[$p]=$(median <"$work/slot.rss")
    awk -v n="$first" -v p="$p" -v m="${slot_rss[$p]}" 'BEGIN {
      printf "%d files, --parallel %2d: peak RSS %.1f MB\n", n, p, m / 1024 }'
  done
  lo=${slots%% *}
  hi=${slots##* }
  if [ "$lo" != "$hi" ]; then
    awk -v a="${slot_rss[$lo]}" -v b="${slot_rss[$hi]}" -v pa="$lo" -v pb="$hi" 'BEGIN {
      printf "per parallel upload from %d to %d: %.2f MB\n", pa, pb, (b - a) / 1024 / (pb - pa) }'
  fi
fi
