#!/usr/bin/env bash
# Runs the native test suites over and over under load to bring out flaky tests: for each preset it
# builds the tests, then starts several ctest processes at once in the same build, each repeating
# every test until it fails (at most N runs), and prints each test's runs and failures. Not part of
# the CI run; it takes minutes, not seconds.
#   TVX_STRESS_PRESETS="dev tsan"  the presets to build and run
#   TVX_STRESS_REPEAT=10           N: runs per test in each ctest process (until it fails)
#   TVX_STRESS_PROCS=4             ctest processes at once
#   TVX_STRESS_JOBS=2              tests at once inside each ctest process
#   TVX_STRESS_SECONDS=900         wall-time bound per preset; runs still going then are cut short
#   TVX_STRESS_FILTER=REGEX        only the tests whose names match (ctest -R)
#   TVX_STRESS_EXCLUDE=REGEX       leave out the tests whose names match (ctest -E)
#   TVX_STRESS_CRASH_ROUNDS=0      then this many rounds of scripts/crash-resume.sh (200 files,
#                                  killed at random moments and resumed) with the preset's tool
#   TVX_STRESS_CRASH_KILLS=8       kills per crash round
#   TVX_STRESS_QUEUE_STEPS=50000   steps per seed of the queue's random model test
#   TVX_STRESS_QUEUE_SEED=random   its seed: a new one from the clock for every run, or a number
# Logs go to build/stress/<preset>/ (run-K.log per process; failures.log holds each failure's
# output). Exits 1 when any test failed, 2 when a preset ran out of time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

presets=${TVX_STRESS_PRESETS:-dev tsan}
repeat=${TVX_STRESS_REPEAT:-10}
procs=${TVX_STRESS_PROCS:-4}
jobs=${TVX_STRESS_JOBS:-2}
seconds=${TVX_STRESS_SECONDS:-900}
filter=${TVX_STRESS_FILTER:-}
exclude=${TVX_STRESS_EXCLUDE:-}
crash_rounds=${TVX_STRESS_CRASH_ROUNDS:-0}
crash_kills=${TVX_STRESS_CRASH_KILLS:-8}
export TVX_QUEUE_STEPS=${TVX_STRESS_QUEUE_STEPS:-50000}
export TVX_QUEUE_SEED=${TVX_STRESS_QUEUE_SEED:-random}

if ! [[ $crash_rounds =~ ^[0-9]+$ && $crash_kills =~ ^[0-9]+$ ]]; then
  echo "stress: TVX_STRESS_CRASH_ROUNDS and TVX_STRESS_CRASH_KILLS must be whole numbers" >&2
  exit 2
fi
for v in repeat procs jobs seconds TVX_QUEUE_STEPS; do
  if ! [[ ${!v} =~ ^[1-9][0-9]*$ ]]; then
    echo "stress: ${v} must be a positive whole number, not '${!v}'" >&2
    exit 2
  fi
done

if ! [[ $TVX_QUEUE_SEED =~ ^(random|[0-9]+)$ ]]; then
  echo "stress: TVX_STRESS_QUEUE_SEED must be 'random' or a whole number, not '${TVX_QUEUE_SEED}'" >&2
  exit 2
fi

build_jobs=${TVX_JOBS:-$(nproc)}
[ "$build_jobs" -gt 8 ] && build_jobs=8

status=0
for preset in $presets; do
  case $preset in
    dev|asan|tsan|release) ;;
    *) echo "stress: '$preset' is not a native preset (dev, asan, tsan, release)" >&2; exit 2 ;;
  esac
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$build_jobs"

  out=$root/build/stress/$preset
  rm -rf "$out"
  mkdir -p "$out"
  select=()
  [ -n "$filter" ] && select+=(-R "$filter")
  [ -n "$exclude" ] && select+=(-E "$exclude")
  # Test discovery writes each suite's test list on first use; do it once here, not in every
  # process at the same moment.
  ctest --preset "$preset" -N "${select[@]}" >/dev/null

  echo "=== ${preset}: ${procs} ctest processes x ${jobs} jobs, each test until it fails (at most" \
       "${repeat} runs), at most ${seconds} s"
  pids=()
  for k in $(seq 1 "$procs"); do
    # At the bound the whole process group goes (ctest's own --stop-time would instead report the
    # tests it cuts short as time-outs); a run cut short prints no result line and is not counted.
    timeout --kill-after=10 "$seconds" \
      ctest --preset "$preset" -j"$jobs" --repeat until-fail:"$repeat" \
        --output-on-failure "${select[@]}" </dev/null >"$out/run-$k.log" 2>&1 &
    pids+=($!)
  done
  timed_out=0
  for pid in "${pids[@]}"; do
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" -ge 124 ] && timed_out=1
  done

  # One line per finished run: "Test #7: Name ....   Passed" or "...***Failed" (or Timeout,
  # Exception, Not Run). Count runs and failures per test over all processes, and keep the output
  # ctest printed under each failure.
  awk -v failures="$out/failures.log" '
    function flush() { if (capture != "") { print "" >> failures; capture = "" } }
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
      flush()
      line = $0
      sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", line)
      name = line; sub(/ \.*.*$/, "", name); sub(/ +$/, "", name)
      rest = line; sub(/^.* \.+/, "", rest)
      runs[name]++
      if (rest !~ /^ *Passed/ && rest !~ /^\*\*\*Skipped/ && rest !~ /Not Run \(Disabled\)/) {
        fails[name]++
        capture = name
        print "--- " FILENAME ": " name ": " rest >> failures
      }
      next
    }
    /^ *Start +[0-9]+: / { flush(); next }
    capture != "" { print >> failures }
    END {
      flush()
      total = 0; bad = 0
      for (n in runs) { total += runs[n]; if (n in fails) bad++ }
      printf "%d tests, %d runs, %d tests with failures\n", length(runs), total, bad
      for (n in fails) printf "  %-80s failed %d of %d runs\n", n, fails[n], runs[n]
    }' "$out"/run-*.log | tee "$out/summary.txt"

  if grep -q "failed [0-9]* of" "$out/summary.txt"; then
    status=1
    echo "=== ${preset}: failures and their output in ${out#"$root"/}/failures.log"
  fi
  if [ "$crash_rounds" -gt 0 ]; then
    echo "=== ${preset}: ${crash_rounds} crash rounds of ${crash_kills} kills"
    if ! TVX_CRASH_ROUNDS=$crash_rounds TVX_CRASH_KILLS=$crash_kills \
        bash "$root/scripts/crash-resume.sh" "$root/build/$preset/tools/tarvex-upload/tarvex-upload" \
        >"$out/crash.log" 2>&1; then
      status=1
      grep "FAIL:" "$out/crash.log" || tail -5 "$out/crash.log"
      echo "=== ${preset}: the crash rounds failed; their log is ${out#"$root"/}/crash.log"
    else
      tail -1 "$out/crash.log"
    fi
  fi
  if [ "$timed_out" = 1 ]; then
    echo "=== ${preset}: ran out of time; the counts cover the runs that finished"
    [ "$status" = 0 ] && status=2
  fi
done
exit "$status"
