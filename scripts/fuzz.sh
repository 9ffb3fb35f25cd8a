#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan) and runs them for a bounded time
# that they share, TVX_FUZZ_SECONDS (default 300, at least 10 s a target), each starting from a
# copy of its seed corpus in fuzz/corpus/ so the repository is never written. Exits non-zero when any target crashes, leaks or hangs; the
# failing inputs are kept in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
source scripts/cache-env.sh

budget=${TVX_FUZZ_SECONDS:-300}
jobs=${TVX_JOBS:-$(nproc)}
targets=$(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d | wc -l)
seconds=$(( budget / (targets > 0 ? targets : 1) ))
[ "$seconds" -lt 10 ] && seconds=10

echo "=== fuzz: configure and build"
cmake --preset fuzz >/dev/null
# Only the targets and the libraries they link: the rest of the tree has no fuzz use.
tvx_stage "fuzz build" cmake --build --preset fuzz -j"$jobs" --target tvx_fuzz
fuzz_start=$(date +%s)

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"; tvx_stage_report' EXIT

failed=()
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  binary=build/fuzz/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "=== fuzz: $target has seeds but no binary"
    failed+=("$target")
    continue
  fi
  mkdir -p "$work/$target"
  rm -f "$artifacts/$target-"*
  cp -R "$seeds." "$work/$target/"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "=== fuzz: $target for ${seconds}s"
  if "$binary" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target" \
      >"$work/$target.log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/$target.log" || true
  else
    echo "=== fuzz: $target FAILED"
    tail -n 60 "$work/$target.log"
    # CI keeps only the log, so the inputs go into it too.
    for input in "$artifacts/$target-"*; do
      [ -f "$input" ] || continue
      echo "--- $input (base64)"
      base64 "$input" | head -c 8192
      echo
    done
    failed+=("$target")
  fi
done

total=$(find fuzz/corpus -mindepth 1 -maxdepth 1 -type d | wc -l)
printf '%s\t%s\t%s\n' "fuzz run" "$(($(date +%s) - fuzz_start))" "${#failed[@]}" >>"$TVX_STAGE_LOG"
echo "fuzz: $((total - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -ne 0 ]; then
  echo "=== fuzz: failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
