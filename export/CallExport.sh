#!/bin/sh
# Launcher of the message export program, started by the main program's message backup as
#   CallExport.sh <alias> <work folder> [<object id>]
# Runs JovExport (beside this script) for that one user into the work folder (by the object id where
# one is given: the alias then is no valid text, which the export could not look up), its output into
# JovExportDiag.txt beside this script, and ends with JovExport's exit code. Whatever way JovExport
# ends, the temporary files of messages it had not finished (.<name>.part) are removed from the
# work folder afterwards: a killed export leaves its last one, and every file there is backed up.
#
# The export never outlives its starter. The main program passes two descriptors: 3, the work
# folder's lock, which this script and JovExport hold as long as they live, so that no other run
# takes the folder while they might still write into it; and a pipe whose other end the starter
# alone holds, its number named in ZY_EXPORT_LIFE_PIPE. JovExport watches that pipe itself and ends
# when it ends (the starter is gone, killed or out of memory); its unfinished files, still this
# export's alone, are removed here. Started by hand, without that variable, a pipe on any of its
# descriptors is nobody's: the export runs to its end. JovExport ends with this script.
here=$(dirname -- "$0")
diag="$here/JovExportDiag.txt"
# Asked alone for its usage (the main program always passes two arguments, so an alias "-h" still
# reaches JovExport).
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  printf 'usage: %s <alias> <work folder> [<object id>]\n' "$0"
  printf '       %s --help | -h\n\n' "$0"
  printf 'Runs JovExport (beside this script) for the one user <alias> into <work folder>, its output into\n'
  printf 'JovExportDiag.txt beside this script, and removes the unfinished files (.<name>.part) it leaves\n'
  printf 'there. Exit code: that of JovExport; 2 for a usage error (its usage then goes to standard error).\n'
  exit 0
fi
# An empty alias would be taken for "every user". The usage goes to the caller, not into the diag file
# that the runs of the program folder share.
if [ $# -lt 2 ] || [ $# -gt 3 ] || [ -z "$1" ] || [ -z "$2" ] || { [ $# -eq 3 ] && [ -z "$3" ]; }; then
  printf 'usage: %s <alias> <work folder> [<object id>]\n' "$0" >&2
  exit 2
fi
work=$2
if [ $# -eq 3 ]; then set -- -i "$3" "$work"; else set -- -u "$1" "$work"; fi
ZY_EXPORT_LAUNCHER=$$ "$here/JovExport" "$@" > "$diag" 2>&1
rc=$?
for f in "$work"/.*.part; do
  if [ -f "$f" ] || [ -L "$f" ]; then rm -f -- "$f"; fi
done
exit $rc
