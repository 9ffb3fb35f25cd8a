#!/usr/bin/env bash
# The main job as a user meets it: an upload to the embedded service stopped with Ctrl-C in the
# middle of its transfer is listed as unfinished, and --resume completes it without digesting
# again; the service verifies the file.
# Usage: interrupt-resume.sh TARVEX_UPLOAD
set -u
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-interrupt-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Large enough that the transfer is still running when the first block has arrived; sparse, so
# it costs no disk.
truncate -s 128M "$work/big.bin"
"$tool" --service-dir "$work/service" --no-digest-pause "$work/big.bin" >"$work/first.out" 2>"$work/first.err" &
pid=$!
for _ in $(seq 1 3000); do
  compgen -G "$work/service/*.part" >/dev/null && [ -s "$(compgen -G "$work/service/*.part" | head -1)" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.01
done
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || { cat "$work/first.out" "$work/first.err"; fail "exit status $status, not 130"; }

list="$work/service/client/xml/0/KWUploadFile10001.xml"
saved=$(grep -o ' Status="[0-9]*"' "$list" | head -1 | tr -dc 0-9)
[ -n "$saved" ] && [ "$saved" -gt 100 ] && [ "$saved" -lt 200 ] ||
  { cat "$list"; fail "the list does not hold the upload as unfinished"; }
"$tool" --service-dir "$work/service" --list >"$work/list.out" 2>&1 ||
  fail "--list failed: $(cat "$work/list.out")"
grep -q 'big.bin: waiting' "$work/list.out" || fail "--list: $(cat "$work/list.out")"

# The interrupted run names the command that goes on; it is run as printed.
goon=$(sed -n 's/.*; go on with: tarvex-upload //p' "$work/first.err")
[ "$goon" = "--service-dir $work/service --resume" ] ||
  fail "the interrupt did not name the command that goes on: $(cat "$work/first.err")"
eval "\"\$tool\" $goon --no-digest-pause --json" >"$work/resume.out" 2>&1 ||
  { tail -5 "$work/resume.out"; fail "--resume did not complete"; }
grep -q '"kind":"summary".*"digests_match":true' "$work/resume.out" ||
  fail "no verified summary: $(grep summary "$work/resume.out")"
! grep -Eq '"event":(101|201),' "$work/resume.out" || fail "the resumed upload was digested again"
# Without --service-dir the local service's folder goes at exit: the interrupt says that nothing
# can go on, instead of naming a command. The file takes seconds to digest, so the interrupt
# meets it digesting.
truncate -s 8G "$work/huge.bin"
"$tool" "$work/huge.bin" >"$work/temp.out" 2>"$work/temp.err" &
pid=$!
sleep 1
kill -INT "$pid"
wait "$pid"
status=$?
[ "$status" = 130 ] || { cat "$work/temp.out" "$work/temp.err"; fail "exit status $status, not 130"; }
grep -q 'no later run can go on with them.*with --service-dir DIR a later run can resume' "$work/temp.err" ||
  fail "without --service-dir: $(cat "$work/temp.err")"
! grep -q 'go on with: ' "$work/temp.err" || fail "a command was named: $(cat "$work/temp.err")"
echo "interrupted with 130, listed as unfinished, resumed and verified without digesting again"
