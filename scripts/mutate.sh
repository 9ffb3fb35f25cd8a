#!/usr/bin/env bash
# Checks that the tests meet the faults they are there for: each mutation of the table below is
# applied alone to a temporary worktree of HEAD, the dev preset is built there and the tests that
# should catch it are run. A mutation whose tests still pass survived: those tests miss the fault.
# Not part of the CI run; each mutation costs a build (the shared ccache keeps that short).
#   TVX_MUTATE_ONLY=N[,N...]   run only these rows of the table (from 1)
#   TVX_MUTATE_JOBS=12         build and test jobs
#   TVX_MUTATE_KEEP=1          leave the worktree (its path is printed) instead of removing it
# Logs go to build/mutate/ of this checkout (row-N.log). Exits 1 when any mutation survived,
# could not be applied or does not build, 0 when every one was caught.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# One row a mutation: the file, a sed expression (basic regular expressions) that changes it, the
# ctest -R of the tests that must fail with it.
mutations=(
  # A waiting item is started only while it is still in the upload list.
  "manager/UploadQueue.cpp|s/EState::kStarting) && _IsInList(pItem);/EState::kStarting);/|Queue"
  # Service status 91 (still being received) leaves the local item alone.
  "manager/ManagerAudit.cpp|s/spLocal && s != 91)/spLocal)/|ItemsTest|ManagerAudit"
  # The reply of an album deletion is framed as a callback.
  "manager/WebRequests.cpp|s/RequestDeleteUploadAlbum\"), EWebReply::kCallback/RequestDeleteUploadAlbum\"), EWebReply::kJson/|WebRequestTest|Albums"
  # An album's row counts its videos, not its plays.
  "manager/AlbumRow.cpp|s/GetUploadAlbumVideosCount(pItem, /GetUploadAlbumVideoPlayCount(pItem, /|EmbeddedAlbums|AlbumCommands|WebUiBrowserTest"
  # A video's row gives its views, not its comments, as its views.
  "manager/VideoRow.cpp|s/GetUploadVideoViewCount(pItem, /GetUploadVideoCommentCount(pItem, /|VideoCommands|VideoPages|WebUiBrowserTest"
)

jobs=${TVX_MUTATE_JOBS:-12}
only=${TVX_MUTATE_ONLY:-}
if ! [[ $jobs =~ ^[0-9]+$ ]] || ((jobs < 1)); then
  echo "mutate: TVX_MUTATE_JOBS must be a whole number above 0" >&2
  exit 2
fi
if [[ -n $only && ! $only =~ ^[0-9]+(,[0-9]+)*$ ]]; then
  echo "mutate: TVX_MUTATE_ONLY must be row numbers joined by commas" >&2
  exit 2
fi

source scripts/cache-env.sh
logs=$root/build/mutate
mkdir -p "$logs"
tree=$(mktemp -d -t tvx-mutate.XXXXXX)
cleanup() {
  if [[ ${TVX_MUTATE_KEEP:-0} == 1 ]]; then
    echo "mutate: the worktree stays at $tree"
  else
    git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1 || rm -rf "$tree"
    git -C "$root" worktree prune
  fi
}
trap cleanup EXIT
git worktree add --detach "$tree" HEAD >/dev/null 2>&1
# The worktree's paths are its own: ccache takes them relative to it.
export CCACHE_BASEDIR=$tree

survivors=0
row=0
results=()
for entry in "${mutations[@]}"; do
  row=$((row + 1))
  if [[ -n $only && ",$only," != *",$row,"* ]]; then continue; fi
  file=${entry%%|*}
  rest=${entry#*|}
  expr=${rest%%|*}
  tests=${rest#*|}
  log=$logs/row-$row.log
  git -C "$tree" checkout --quiet -- .
  sed -i "$expr" "$tree/$file"
  if git -C "$tree" diff --quiet -- "$file"; then
    results+=("$row  NOT APPLIED  $file: the expression changes nothing (the code moved?)")
    survivors=$((survivors + 1))
    continue
  fi
  git -C "$tree" diff -- "$file" >"$log"
  echo "mutate: row $row: $file, tests -R '$tests'" >&2
  if ! (cd "$tree" && cmake --preset dev && cmake --build --preset dev -j"$jobs") >>"$log" 2>&1; then
    # A mutation the compiler refuses says nothing of the tests: the row needs mending.
    results+=("$row  DOES NOT BUILD  $file (log: $log)")
    survivors=$((survivors + 1))
    continue
  fi
  if (cd "$tree" && ctest --preset dev -j"$jobs" -R "$tests" --timeout 300) >>"$log" 2>&1; then
    results+=("$row  SURVIVED  $file: no test of -R '$tests' failed (log: $log)")
    survivors=$((survivors + 1))
  else
    results+=("$row  caught  $file")
  fi
done
git -C "$tree" checkout --quiet -- .

echo "row  result  mutation"
printf '%s\n' "${results[@]}"
((survivors == 0))
