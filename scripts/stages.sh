# Sourced by the test scripts: runs a stage of the run and records its wall time, so that the run
# can end with what each stage cost. A nested script adds to its caller's record.
#   tvx_stage NAME COMMAND...   runs COMMAND, records NAME and its seconds (also when it fails)
#   tvx_stage_report            prints the record and the total
if [ -z "${TVX_STAGE_LOG:-}" ]; then
  TVX_STAGE_LOG=$(mktemp)
  export TVX_STAGE_LOG
  tvx_stage_owner=1
  tvx_stage_start=$(date +%s)
fi

tvx_stage() {
  local name=$1 start status=0
  shift
  start=$(date +%s)
  "$@" || status=$?
  printf '%s\t%s\t%s\n' "$name" "$(($(date +%s) - start))" "$status" >>"$TVX_STAGE_LOG"
  return "$status"
}

tvx_stage_report() {
  [ -n "${tvx_stage_owner:-}" ] || return 0
  local total=$(($(date +%s) - tvx_stage_start))
  echo "=== stage times (wall, $(nproc) processors)"
  awk -F'\t' '{ printf "  %-22s %4dm%02ds%s\n", $1, $2 / 60, $2 % 60, ($3 == 0 ? "" : "  FAILED") }' \
    "$TVX_STAGE_LOG"
  printf '  %-22s %4dm%02ds\n' total $((total / 60)) $((total % 60))
  rm -f "$TVX_STAGE_LOG"
}
