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
# takes the folder while they might still write into it; 4, a pipe whose other end the starter
# alone holds. When the pipe ends (the starter is gone, killed or out of memory) JovExport is ended,
# and its unfinished files, still this export's alone, are removed. JovExport ends with this script.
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
if [ $# -eq 3 ]; then set -- -i "$3" "$2"; else set -- -u "$1" "$2"; fi
ZY_EXPORT_LAUNCHER=$$ "$here/JovExport" "$@" > "$diag" 2>&1 4<&- &
export_pid=$!
watcher=
if [ -p /proc/self/fd/4 ]; then
  # Nothing is written to the pipe: the read ends when the starter does.
  ( exec 3<&-; while read -r _; do :; done <&4; kill -TERM "$export_pid" 2>/dev/null ) &
  watcher=$!
fi
exec 4<&-
wait "$export_pid"
rc=$?
if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null; fi
for f in "$3"/.*.part; do
  if [ -f "$f" ] || [ -L "$f" ]; then rm -f -- "$f"; fi
done
exit $rc
