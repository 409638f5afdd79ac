#!/bin/sh
# Launcher of the message export program, started by the main program's message backup as
#   CallExport.sh <alias> <work folder>
# Runs JovExport (beside this script) for that one user into the work folder, its output into
# JovExportDiag.txt beside this script, and ends with JovExport's exit code. Whatever way JovExport
# ends, the temporary files of messages it had not finished (.<name>.part) are removed from the
# work folder afterwards: a killed export leaves its last one, and every file there is backed up.
here=$(dirname -- "$0")
diag="$here/JovExportDiag.txt"
# Asked alone for its usage (the main program always passes two arguments, so an alias "-h" still
# reaches JovExport).
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  printf 'usage: %s <alias> <work folder>\n' "$0"
  printf '       %s --help | -h\n\n' "$0"
  printf 'Runs JovExport (beside this script) for the one user <alias> into <work folder>, its output into\n'
  printf 'JovExportDiag.txt beside this script, and removes the unfinished files (.<name>.part) it leaves\n'
  printf 'there. Exit code: that of JovExport; 2 for a usage error (its usage then goes to standard error).\n'
  exit 0
fi
# An empty alias would be taken for "every user". The usage goes to the caller, not into the diag file
# that the runs of the program folder share.
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
  printf 'usage: %s <alias> <work folder>\n' "$0" >&2
  exit 2
fi
"$here/JovExport" -u "$1" "$2" > "$diag" 2>&1
rc=$?
for f in "$2"/.*.part; do
  if [ -f "$f" ] || [ -L "$f" ]; then rm -f -- "$f"; fi
done
exit $rc
