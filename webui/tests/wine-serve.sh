#!/usr/bin/env bash
# tarvex-upload.exe serve under Wine, reached from Linux: wine-serve.sh WINE TOOL_EXE WORK_DIR.
# The page's interface answers a native client on 127.0.0.1 (Wine uses the host's sockets): the
# state with the token, a refusal without it, and an event stream that starts with its snapshot
# and carries the manager's events for a file added meanwhile. Every wait is bounded; serve is
# ended on every way out.
set -uo pipefail
wine=$1
tool=$2
work=$3
rm -rf "$work"
mkdir -p "$work/service"
fail() { echo "FAIL: $*"; exit 1; }

runner=("$wine")
if setarch -R true 2>/dev/null; then runner=(setarch -R "$wine"); fi
: >"$work/out"
"${runner[@]}" "$tool" --service-dir "$(winepath -w "$work/service" 2>/dev/null)" serve \
  >"$work/out" 2>"$work/err" </dev/null &
pid=$!
stop() {
  kill -INT "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}
trap stop EXIT

url=""
for _ in $(seq 300); do
  url=$(tr -d '\r' <"$work/out" | grep -m1 '^http://127.0.0.1:' || true)
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || fail "serve ended: $(cat "$work/err")"
  sleep 0.1
done
[ -n "$url" ] || fail "no address in 30 s: $(cat "$work/out" "$work/err")"
hostport=${url#http://}
hostport=${hostport%%/*}
port=${hostport##*:}
token=${url##*?t=}

# One request on a fresh connection (its head with \r\n escapes, then its body as it is); what
# came back within |seconds|.
request() {
  local seconds=$1 text=$2 body=${3:-}
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%b%s' "$text" "$body" >&3
  timeout "$seconds" cat <&3
  exec 3<&-
}
auth="Host: $hostport\r\nX-Tvx-Token: $token\r\n"

state=$(request 10 "GET /api/state HTTP/1.1\r\n${auth}Connection: close\r\n\r\n")
grep -q '^HTTP/1.1 200' <<<"$state" || fail "state: $state"
grep -q '"queue":\[\]' <<<"$state" || fail "state without its queue: $state"
grep -q '"account":"' <<<"$state" || fail "state without its account: $state"

refused=$(request 10 "GET /api/state HTTP/1.1\r\nHost: $hostport\r\nConnection: close\r\n\r\n")
grep -q '^HTTP/1.1 401' <<<"$refused" || fail "no token, yet: $refused"

# A file to add, as Windows names it.
head -c 200000 /dev/zero >"$work/clip.bin"
# Windows takes "/" too, which JSON leaves as it is.
clip=$(winepath -w "$work/clip.bin" 2>/dev/null | tr '\\' /)
body="{\"method\":\"AddUploadFile\",\"args\":[\"$clip\"]}"
# The stream is read into a file meanwhile: the call goes once its snapshot is there, so the
# event for the file is one the stream must carry.
exec 4<>"/dev/tcp/127.0.0.1/$port" || fail "no connection for the event stream"
printf '%b' "GET /api/events HTTP/1.1\r\n${auth}\r\n" >&4
timeout 30 cat <&4 >"$work/events" &
reader=$!
heard() {
  for _ in $(seq 150); do
    grep -q "$1" "$work/events" && return 0
    sleep 0.1
  done
  return 1
}
heard '^event: snapshot$' || fail "no snapshot in 15 s: $(cat "$work/events")"
request 10 "POST /api/call HTTP/1.1\r\n${auth}Origin: http://$hostport\r\nContent-Type: application/json\r\nContent-Length: ${#body}\r\nConnection: close\r\n\r\n" "$body" \
  >"$work/call"
grep -q '^HTTP/1.1 200' "$work/call" || fail "the call: $(cat "$work/call")"
heard '^event: OnUploadFileStart$' || fail "no event for the added file in 15 s: $(cat "$work/events")"
kill "$reader" 2>/dev/null
exec 4<&-
events=$(cat "$work/events")
grep -q '^Content-Type: text/event-stream' <<<"$(tr -d '\r' <<<"$events")" || fail "events: $events"
grep -q '^retry: 2000$' <<<"$events" || fail "no retry in: $events"
grep -q '^event: snapshot$' <<<"$events" || fail "no snapshot in: $events"
grep -q '^event: OnUploadFileStart$' <<<"$events" || fail "no event for the added file in: $events"
grep -q 'clip.bin' <<<"$events" || fail "the event names no file: $events"
echo "served under Wine to a Linux client"
