#!/bin/sh
# The Windows build's test launcher: runs a Windows program under Wine (WINE PROGRAM ARGS...).
#
# Address randomisation is off for Wine's own loader. Debian's wine64 has no preloader to keep the
# low addresses free that Windows programs need, so now and then the loader's randomly placed
# heap covers the shared user data page at 0x7ffe0000: Wine then ends with status 1 before the
# program starts, and prints nothing (its message is a debug channel, off in tests).
#
# A run that still fails without printing anything never reached the program (the rare ones left
# die inside Wine's own start-up): it runs once more, said on standard error and appended to the
# file TVX_WINE_RETRY_LOG names, so that no retry goes unseen.
set -u
wine=$1
shift

if setarch -R true 2>/dev/null; then
  set -- setarch -R "$wine" "$@"
else
  set -- "$wine" "$@"
fi

out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  note="wine-test: status $rc and no output, running it again: $*"
  echo "$note" >&2
  if [ -n "${TVX_WINE_RETRY_LOG:-}" ]; then echo "$note" >>"$TVX_WINE_RETRY_LOG"; fi
  rm -f "$out" "$err"
  trap - EXIT
  exec "$@"
fi
cat "$out"
cat "$err" >&2
exit "$rc"
