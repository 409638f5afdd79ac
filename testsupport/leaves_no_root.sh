#!/bin/sh
# Runs a test program (its arguments after it) with a temporary folder of its own, and fails when the
# program leaves anything there: a fixture's machine root that outlives the program.
#   leaves_no_root.sh <program> [<argument>...]
set -eu
folder=$(mktemp -d "${TMPDIR:-/tmp}/zy-leaves-XXXXXX")
trap 'rm -rf "$folder"' EXIT
status=0
TMPDIR=$folder "$@" || status=$?
left=$(ls -A "$folder")
if [ -n "$left" ]; then
  echo "leaves_no_root.sh: $1 left in its temporary folder:" $left >&2
  exit 1
fi
exit "$status"
