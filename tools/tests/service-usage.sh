#!/usr/bin/env bash
# tarvex-service's command line: --version names the project's version; every bad option ends
# in status 2 with a usage message on stderr and nothing started.
# Usage: service-usage.sh TARVEX_SERVICE VERSION
set -u
service=$1
version=$2
fail() { echo "FAIL: $*"; exit 1; }

out=$("$service" --version 2>&1)
status=$?
[ "$status" = 0 ] || fail "--version: status $status"
[ "$out" = "tarvex-service $version" ] || fail "--version printed: $out"

bad_options=(
  "--no-such-option"
  "--window 99"
  "--http-port not-a-port"
  "--http-port 70000"
  "--uin"
  "--review-after -1"
  "extra-argument"
)
for options in "${bad_options[@]}"; do
  # shellcheck disable=SC2086  # each entry is several words on purpose
  err=$(timeout 20 "$service" $options --quiet 2>&1 >/dev/null)
  status=$?
  [ "$status" = 2 ] || fail "$options: status $status, not 2 ($err)"
  case $err in
    *"tarvex-service: "*"Run with --help for the options."*) ;;
    *) fail "$options: no usage message: $err" ;;
  esac
done
echo "usage errors end in 2"
