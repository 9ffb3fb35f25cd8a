#!/usr/bin/env bash
# Crash safety of the upload list: a run of many files to the embedded service is killed with
# SIGKILL at random moments (the run, then each --resume after it), and a last --resume must
# bring every file to the service exactly once. After every kill the list must be readable and
# must know every upload the service holds; at the end the service's records hold each file once,
# complete and with matching digests, and the list holds each file once, uploaded.
# Usage: crash-resume.sh [TARVEX_UPLOAD]   (default: build/release/tools/tarvex-upload/tarvex-upload)
#   TVX_CRASH_FILES=200       files per round
#   TVX_CRASH_PARALLEL=8      uploads at once (--parallel)
#   TVX_CRASH_KILLS=3         kills per round before the last --resume
#   TVX_CRASH_ROUNDS=1        rounds, each in a fresh service folder
#   TVX_CRASH_MAX_MS=N        a kill comes at a random moment up to N ms after its run's start
#                             (default: as long as one whole run of the files takes here)
#   TVX_CRASH_SEED=N          the seed of sizes and kill moments (printed; random when unset)
#   TVX_CRASH_KILL_MS="a b"   replays these kill moments (ms) instead of drawing them
#   TVX_CRASH_KEEP=1          keeps the work folder of a failed round
# Prints "crash-resume: N rounds passed" at the end; "FAIL:" and the seed and kill moments of a
# failed round (exit 1).
set -u
cd "$(dirname "$0")/.." || exit 2
tool=${1:-build/release/tools/tarvex-upload/tarvex-upload}
[ -x "$tool" ] || { echo "FAIL: no tool at $tool (build the release preset, or pass its path)"; exit 2; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

files=${TVX_CRASH_FILES:-200}
parallel=${TVX_CRASH_PARALLEL:-8}
kills=${TVX_CRASH_KILLS:-3}
rounds=${TVX_CRASH_ROUNDS:-1}
max_ms=${TVX_CRASH_MAX_MS:-0}
seed=${TVX_CRASH_SEED:-$(( $(date +%s%N) % 1000000007 ))}
replay=${TVX_CRASH_KILL_MS:-}
for v in files parallel kills rounds max_ms seed; do
  [[ ${!v} =~ ^[0-9]+$ ]] || { echo "FAIL: ${v} must be a whole number, not '${!v}'"; exit 2; }
done
RANDOM=$seed

work=
cleanup() { [ -n "$work" ] && [ "${TVX_CRASH_KEEP:-0}" != 1 ] && rm -rf "$work"; }
trap cleanup EXIT
moments=()
round_fail() {
  echo "FAIL: round ${round}: $*"
  echo "FAIL: replay with TVX_CRASH_SEED=${seed} (round ${round}), or TVX_CRASH_KILL_MS=\"${moments[*]}\"" \
       "TVX_CRASH_MAX_MS=${max_ms} TVX_CRASH_FILES=${files} TVX_CRASH_PARALLEL=${parallel}"
  if [ "${TVX_CRASH_KEEP:-0}" = 1 ]; then echo "FAIL: kept ${work}"; work=; fi
  exit 1
}

# A random whole number in [0, $1).
draw() { echo $(( (RANDOM * 32768 + RANDOM) % $1 )); }

# The names (not paths) of the files the list holds, one a line, in list order.
listed_names() {
  "$tool" --service-dir "$svc" --list >"$work/list.out" 2>"$work/list.err" || return 1
  grep -o '/f[0-9]*\.bin: ' "$work/list.out" | sed 's|^/||; s|: $||'
}
# The service's upload records, one a line: the folded records and the journal's lines (a kill
# leaves them as they were), an upload's later lines after its earlier ones.
service_records() {
  local f
  for f in "$svc"/uploads.records "$svc"/uploads.journal.old "$svc"/uploads.journal; do
    [ -e "$f" ] && grep -v '^$' "$f"
  done
  return 0
}
# The file names of the uploads the service keeps, one a line.
service_names() {
  service_records | grep -o '"name" *: *"[^"]*"' | sed 's/.*: *"//; s/"$//'
}

# Sparse files in $work/files, each with a line of its own: distinct digests, no disk to speak of.
make_files() {
  mkdir -p "$work/files"
  paths=()
  for i in $(seq 1 "$files"); do
    f=$work/files/f$i.bin
    printf 'file %d of round %d, seed %d\n' "$i" "$1" "$seed" >"$f"
    truncate -s $(( 1 + $(draw $(( 768 * 1024 ))) )) "$f"
    paths+=("$f")
  done
}

if [ "$max_ms" = 0 ] && [ -z "$replay" ]; then
  # One whole run, not killed, sets the window: the kills then fall inside the runs.
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-crash-XXXXXX")
  make_files 0
  started=$(date +%s%N)
  "$tool" --service-dir "$work/service" --parallel "$parallel" --no-digest-pause "${paths[@]}" \
    >"$work/calibrate.out" 2>&1 || { tail -5 "$work/calibrate.out"; echo "FAIL: a run without kills failed"; exit 1; }
  max_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  rm -rf "$work"
  work=
fi
echo "crash-resume: seed ${seed}, ${rounds} round(s) of ${files} files, --parallel ${parallel}," \
     "${kills} kill(s) within ${max_ms} ms of each start"

for round in $(seq 1 "$rounds"); do
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-crash-XXXXXX")
  svc=$work/service
  make_files "$round"
  moments=()
  [ -n "$replay" ] && read -r -a moments <<<"$replay"
  nkills=${#moments[@]}
  [ -n "$replay" ] || nkills=$kills
  # A kill is drawn within the last run's length once a run ended before its kill, so that the
  # kills keep falling inside the runs on a fast machine.
  cap=$max_ms

  for k in $(seq 0 $((nkills - 1))); do
    if [ "$k" -gt 0 ] && [ "$(listed_names 2>/dev/null | wc -l)" -eq "$files" ] &&
       ! grep -qv ': uploaded' "$work/list.out"; then
      echo "round ${round}: every file arrived before kill $((k + 1)); the rest are left out"
      break
    fi
    [ -n "$replay" ] || moments[k]=$(draw "$((cap + 1))")
    ms=${moments[$k]}
    # The list holds the whole batch once the first run got far enough; until then the files
    # are given again, as a user would.
    if [ "$(listed_names 2>/dev/null | wc -l)" -eq "$files" ]; then
      args=(--resume); what=resume
    else
      args=("${paths[@]}"); what=upload
    fi
    "$tool" --service-dir "$svc" --parallel "$parallel" --no-digest-pause "${args[@]}" \
      >"$work/run-$k.out" 2>"$work/run-$k.err" &
    pid=$!
    started=$(date +%s%N)
    sleep "$(awk -v ms="$ms" 'BEGIN { printf "%.3f", ms / 1000 }')"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    rc=$?
    # 137 is the kill's; anything else is the run's own end (a process that has ended but not
    # been waited for takes the signal without effect).
    if [ "$rc" = 137 ]; then
      echo "round ${round}: kill $((k + 1)) of the ${what} run at ${ms} ms"
    else
      took=$(( ($(date +%s%N) - started) / 1000000 ))
      echo "round ${round}: the ${what} run ended (exit ${rc}) before its kill at ${ms} ms"
      [ "$rc" = 0 ] || round_fail "the ${what} run exited ${rc}: $(tail -5 "$work/run-$k.err")"
      ends=$(( took * 9 / 10 ))
      [ "$ends" -lt 20 ] && ends=20
      [ "$ends" -lt "$cap" ] && cap=$ends
    fi

    # What the kill left: a list that reads, and that names every upload the service holds.
    if [ -e "$svc/client/xml/0/KWUploadFile10001.xml" ]; then
      listed=$(listed_names) || round_fail "after kill $((k + 1)) the list cannot be read: $(cat "$work/list.err")"
    else
      listed=
    fi
    unknown=$(comm -13 <(sort -u <<<"$listed") <(service_names | sort -u) | grep -c . || true)
    [ "$unknown" = 0 ] ||
      round_fail "after kill $((k + 1)) at ${ms} ms the service holds ${unknown} upload(s) the list does not know"
  done

  if [ "$(listed_names 2>/dev/null | wc -l)" -eq "$files" ]; then args=(--resume); else args=("${paths[@]}"); fi
  "$tool" --service-dir "$svc" --parallel "$parallel" --no-digest-pause "${args[@]}" \
    >"$work/last.out" 2>"$work/last.err"
  status=$?
  [ "$status" = 0 ] ||
    round_fail "the last ${args[0]} exited ${status}: $(tail -3 "$work/last.out") $(tail -5 "$work/last.err")"

  # The list: each file once, uploaded.
  listed=$(listed_names) || round_fail "--list failed: $(cat "$work/list.err")"
  if [ "$(wc -l <<<"$listed")" -ne "$files" ] || [ "$(sort -u <<<"$listed" | wc -l)" -ne "$files" ]; then
    round_fail "the list holds $(wc -l <<<"$listed") items for $(sort -u <<<"$listed" | wc -l) of ${files} files"
  fi
  not_uploaded=$(grep -vc ': uploaded' "$work/list.out" || true)
  [ "$not_uploaded" = 0 ] || round_fail "${not_uploaded} items not uploaded: $(grep -v ': uploaded' "$work/list.out" | head -3)"

  # The service: one record per file, complete, its digests the file's. Its stop folded the
  # journal into the records.
  [ ! -e "$svc/uploads.journal" ] || round_fail "the service's stop left its journal unfolded"
  records=$(service_records | wc -l)
  [ "$records" -eq "$files" ] || round_fail "the service holds ${records} uploads for ${files} files"
  [ "$(service_names | sort -u | wc -l)" -eq "$files" ] || round_fail "the service's uploads do not name each file once"
  while IFS= read -r record; do
    vid=$(grep -o '"vid" *: *"[^"]*"' <<<"$record" | sed 's/.*: *"//; s/"$//')
    if ! grep -q '"state" *: *"complete"' <<<"$record" || ! grep -q '"md5_match" *: *true' <<<"$record" ||
       ! grep -q '"sha1_match" *: *true' <<<"$record"; then
      round_fail "${vid} is not complete and verified"
    fi
    name=$(grep -o '"name" *: *"[^"]*"' <<<"$record" | sed 's/.*: *"//; s/"$//')
    md5=$(grep -o '"md5" *: *"[^"]*"' <<<"$record" | sed 's/.*: *"//; s/"$//')
    [ "$(md5sum <"$work/files/$name" | cut -d' ' -f1)" = "$md5" ] || round_fail "${name} arrived with other content"
  done < <(service_records)
  echo "round ${round}: kills at ${moments[*]} ms; ${files} files arrived once each, verified by the service"
  rm -rf "$work"
  work=
done
echo "crash-resume: ${rounds} rounds passed (seed ${seed})"
