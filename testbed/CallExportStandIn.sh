#!/bin/sh
# Stand-in for the message export launcher (export/CallExport.sh), for the tests of the main
# program's message backup alone: put in its place as JovExport/CallExport.sh, it is started as
#   CallExport.sh <alias> <work folder>
# It copies the testbed's message files of that user (made by make-messages under
# $ZY_MACHINE_ROOT/messages/<alias>/) into the work folder, named <alias>_<message id>.eml as the
# export program names them, and leaves its console text in JovExportDiag.txt beside itself.
diag="$(dirname -- "$0")/JovExportDiag.txt"
# A third argument (the user's object id, for an alias that is no valid text) is not needed here.
if [ $# -lt 2 ] || [ $# -gt 3 ] || [ -z "$1" ] || [ -z "$2" ]; then
  printf 'usage: %s <alias> <directory>\n' "$0" > "$diag"
  exit 1
fi
alias=$1
work=$2
case $alias in
  */* | . | ..)
    printf 'Export failed: no such subscriber %s\n' "$alias" > "$diag"
    exit 1 ;;
esac
src="${ZY_MACHINE_ROOT:?ZY_MACHINE_ROOT is not set}/messages/$alias"
{
  printf 'Exporting messages for subscriber %s...\n' "$alias"
  status=0
  if [ -d "$src" ]; then
    for f in "$src"/*.eml; do
      [ -f "$f" ] || continue
      cp -- "$f" "$work/${alias}_$(basename -- "$f")" || status=1
    done
  fi
  if [ $status -eq 0 ]; then
    printf 'Export completed successfully.\n\n'
  else
    printf 'Export completed - some errors detected, see logs.\n\n'
  fi
} > "$diag"
exit 0
