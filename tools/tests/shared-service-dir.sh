#!/usr/bin/env bash
# Several runs on one --service-dir, as separate processes: an upload holds the folder's service
# and the account's list; a second upload on the folder is refused with the holder's process id;
# the video and album commands beside it talk to its service, so what they change stays changed
# after it ends; a run killed with SIGKILL leaves nothing that blocks the next one.
# Then two runs on one configured account (a tarvex-service elsewhere): the second is refused,
# with the component built in and loaded from its library alike.
# Usage: shared-service-dir.sh TARVEX_UPLOAD TARVEX_SERVICE COMPONENT_LIBRARY
set -u
tool=$1
service_tool=$2
module=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-shared-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do { kill -9 "$p" && wait "$p"; } 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
dir="$work/service"
run() { "$tool" --service-dir "$dir" --auto-title --review-after 0 --timeout 20 "$@"; }
# In the background as the tool's own process, so that $! is its process id.
run_bg() { (exec "$tool" --service-dir "$dir" --auto-title --review-after 0 "$@") & }
# Waits until the run $1 names its service's addresses and an unfinished upload of the file $2
# has data at the service.
await_transfer() {
  for _ in $(seq 1 2000); do
    kill -0 "$1" 2>/dev/null || fail "the holder ended early: $(cat "$work/holder.err")"
    if [ -s "$dir/tool-service" ]; then
      # The upload's latest record: the folded records, then the journal's lines.
      record=$(cat "$dir"/uploads.records "$dir"/uploads.journal.old "$dir"/uploads.journal 2>/dev/null |
        grep "\"name\":\"$2\"" | tail -n 1)
      if [ -n "$record" ] && ! grep -q '"state":"complete"' <<<"$record"; then
        vid=$(grep -o '"vid":"[^"]*"' <<<"$record" | cut -d'"' -f4)
        [ -s "$dir/$vid.part" ] && return 0
      fi
    fi
    sleep 0.01
  done
  fail "the holder's transfer did not begin"
}

head -c 300000 /dev/urandom >"$work/first.bin"
head -c 200000 /dev/urandom >"$work/other.bin"
truncate -s 24M "$work/big.bin" "$work/late.bin"
head -c 4096 /dev/urandom | dd of="$work/late.bin" conv=notrunc status=none
run "$work/first.bin" >"$work/first.out" 2>&1 || fail "first upload: $(cat "$work/first.out")"
first_vid=$(run --json videos | grep -o '"vid":"[^"]*"' | head -1 | cut -d'"' -f4)
[ -n "$first_vid" ] || fail "no video after the first upload"
[ ! -e "$dir/tool-service" ] || fail "the address file outlived its run"

# The holder: an upload slow enough (24 s) to outlast what runs beside it; Ctrl-C ends it.
run_bg --no-digest-pause --bwlimit 1M "$work/big.bin" >"$work/holder.out" 2>"$work/holder.err"
holder=$!
pids+=("$holder")
await_transfer "$holder" big.bin
[ "$(stat -c %a "$dir/tool-service")" = 600 ] || fail "the address file is not owner-only"

run "$work/other.bin" >"$work/second.out" 2>&1
status=$?
[ "$status" = 1 ] || fail "a second upload beside the holder exited $status: $(cat "$work/second.out")"
grep -q "$dir is in use by another tarvex-upload (process $holder)" "$work/second.out" ||
  fail "second upload: $(cat "$work/second.out")"
run --resume >"$work/resume.out" 2>&1 && fail "--resume beside the holder: $(cat "$work/resume.out")"
grep -q "is in use by another tarvex-upload (process $holder)" "$work/resume.out" ||
  fail "--resume: $(cat "$work/resume.out")"
run retry "$first_vid" >"$work/retry.out" 2>&1 && fail "retry beside the holder: $(cat "$work/retry.out")"
grep -q "is in use by another tarvex-upload (process $holder)" "$work/retry.out" ||
  fail "retry: $(cat "$work/retry.out")"
run --json --list >"$work/list-json.out" 2>/dev/null && fail "--list beside the holder: $(cat "$work/list-json.out")"
grep -q '"kind":"error".*is in use by another tarvex-upload (process '"$holder"')' "$work/list-json.out" ||
  fail "--list --json: $(cat "$work/list-json.out")"

# Beside it: the holder's own catalog, changed where it lives.
run videos >"$work/videos.out" 2>&1 || fail "videos beside the holder: $(cat "$work/videos.out")"
grep -q "transferring" "$work/videos.out" || fail "videos does not show the holder's upload: $(cat "$work/videos.out")"
run --create-album Trip albums >"$work/albums.out" 2>&1 ||
  fail "album creation beside the holder: $(cat "$work/albums.out")"
grep -q "Trip" "$work/albums.out" || fail "albums: $(cat "$work/albums.out")"
run delete "$first_vid" >"$work/delete.out" 2>&1 || fail "delete beside the holder: $(cat "$work/delete.out")"

kill -INT "$holder"
wait "$holder"
status=$?
[ "$status" = 130 ] || fail "the holder exited $status: $(cat "$work/holder.out" "$work/holder.err")"
[ ! -e "$dir/tool-service" ] || fail "the address file outlived its run"
run videos >"$work/after.out" 2>&1 || fail "videos after: $(cat "$work/after.out")"
! grep -q "$first_vid" "$work/after.out" || fail "the deleted video came back: $(cat "$work/after.out")"
[ "$(grep -c '^ *v' "$work/after.out")" -ge 1 ] || fail "the holder's video is gone: $(cat "$work/after.out")"
run albums >"$work/albums-after.out" 2>&1 || fail "albums after: $(cat "$work/albums-after.out")"
grep -q "Trip" "$work/albums-after.out" || fail "the album made beside the holder is gone: $(cat "$work/albums-after.out")"
list="$dir/client/xml/0/KWUploadFile10001.xml"
grep -q 'big.bin' "$list" && grep -q 'first.bin' "$list" || fail "the holder's list: $(cat "$list")"
! grep -q 'other.bin' "$list" || fail "the refused upload got into the list: $(cat "$list")"

# Killed while it holds the folder: its lock files and address file stay, and block nobody.
run_bg --no-digest-pause --bwlimit 1M "$work/late.bin" >"$work/killed.out" 2>"$work/holder.err"
killed=$!
pids+=("$killed")
await_transfer "$killed" late.bin
for _ in $(seq 1 500); do
  grep -q 'late.bin' "$list" && break
  sleep 0.01
done
kill -9 "$killed"
wait "$killed" 2>/dev/null
[ -s "$dir/tool-service" ] || fail "no stale address file to test with"
run --list >"$work/list.out" 2>&1 || fail "--list after a kill: $(cat "$work/list.out")"
grep -q 'late.bin: waiting' "$work/list.out" || fail "--list: $(cat "$work/list.out")"
run --resume --no-digest-pause >"$work/resumed.out" 2>&1 || fail "--resume after a kill: $(cat "$work/resumed.out")"
[ ! -e "$dir/tool-service" ] || fail "the stale address file was left"

# One account of a configured service, two runs.
(exec "$service_tool" --data-dir "$work/remote" --write-config "$work/remote.json" \
  --write-login-key --quiet) >"$work/remote.out" 2>&1 &
pids+=("$!")
for _ in $(seq 1 1000); do
  [ -s "$work/remote.json" ] && break
  sleep 0.01
done
[ -s "$work/remote.json" ] || fail "tarvex-service wrote no configuration: $(cat "$work/remote.out")"
sed -i "1s|^{|{ \"app_data\": \"$work/remote-app/\",|" "$work/remote.json"
remote_list="$work/remote-app/xml/0/KWUploadFile10001.xml"
(exec "$tool" --config "$work/remote.json" --no-digest-pause --bwlimit 1M "$work/big.bin") \
  >"$work/first-remote.out" 2>&1 &
first=$!
pids+=("$first")
for _ in $(seq 1 1000); do
  grep -q 'big.bin' "$remote_list" 2>/dev/null && break
  kill -0 "$first" 2>/dev/null || fail "the first configured run ended: $(cat "$work/first-remote.out")"
  sleep 0.01
done
saved=$(cat "$remote_list")
for how in "" "--module $module"; do
  # shellcheck disable=SC2086
  "$tool" --config "$work/remote.json" $how "$work/other.bin" >"$work/second-remote.out" 2>&1
  status=$?
  [ "$status" = 1 ] || fail "a second configured run ($how) exited $status: $(cat "$work/second-remote.out")"
  grep -q "$work/remote-app/ is in use by another tarvex-upload (process $first)" \
    "$work/second-remote.out" || fail "second configured run ($how): $(cat "$work/second-remote.out")"
done
[ "$(cat "$remote_list")" = "$saved" ] || fail "the first run's list changed: $(cat "$remote_list")"
kill -INT "$first"
wait "$first"
status=$?
[ "$status" = 130 ] || fail "the first configured run exited $status: $(cat "$work/first-remote.out")"
grep -q 'big.bin' "$remote_list" && ! grep -q 'other.bin' "$remote_list" ||
  fail "the first run's list: $(cat "$remote_list")"
echo "refused beside the holder with its process id, catalog shared, stale locks ignored"
