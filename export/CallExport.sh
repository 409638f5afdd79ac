#!/bin/sh
# Launcher of the message export program, started by the main program's message backup as
#   CallExport.sh <alias> <work folder>
# Runs JovExport (beside this script) for that one user into the work folder, its output into
# JovExportDiag.txt beside this script, and ends with JovExport's exit code. Whatever way JovExport
# ends, the temporary files of messages it had not finished (.<name>.part) are removed from the
# work folder afterwards: a killed export leaves its last one, and every file there is backed up.
here=$(dirname -- "$0")
diag="$here/JovExportDiag.txt"
# An empty alias would be taken for "every user".
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  printf 'usage: %s <alias> <work folder>\n' "$0" > "$diag"
  exit 1
fi
"$here/JovExport" -u "$1" "$2" > "$diag" 2>&1
rc=$?
for f in "$2"/.*.part; do
  if [ -f "$f" ] || [ -L "$f" ]; then rm -f -- "$f"; fi
done
exit $rc
