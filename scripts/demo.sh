#!/usr/bin/env bash
# Builds the release tree, makes a clean simulated server in a temporary machine root, with voice
# messages in its users' inboxes and its content server running, and runs an unattended backup of it
# with the messages. Then shows where the backup and its run log are, the backup database's tables
# with their row counts (read back with mdbtools), the messages stored, and how to read the run's
# events. Ends with the backup's exit code.
#
# ZY_JOBS (default: the number of processors) bounds the compile jobs of the build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZY_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "demo: ZY_JOBS must be a whole number of 1 or more, not \"$jobs\"" >&2
  exit 2
fi

bash scripts/install-deps
# The release tree without its benchmarks and the libraries' examples, which the demo never runs;
# `cmake --preset release` brings them back.
cmake --preset release -DZY_BUILD_BENCH=OFF -DZY_BUILD_EXAMPLES=OFF
cmake --build --preset release -j "$jobs"

stage=$(pwd)/build/release/stage/bin
for f in PelvastExportZem12 libzyplatform.so make-server make-messages serve-messages zymachine emptydb.mdb \
         EmptyMessages.mdb EVT_PELVASTBackup.dll JovExport/CallExport.sh JovExport/JovExport; do
  if [ ! -e "$stage/$f" ]; then
    echo "demo: $stage/$f was not built; nothing to run." >&2
    exit 1
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/pelvast-demo.XXXXXX")
# The program keeps its logs and default backups beside itself: a folder of its own, holding what the
# program needs there (its templates, its event texts and the message export folder: the launcher,
# and the export program, which finds its libraries beside its real file in the stage).
program="$root/program"
mkdir -p "$program/JovExport"
cp "$stage/PelvastExportZem12" "$stage/libzyplatform.so" "$stage/emptydb.mdb" "$stage/EmptyMessages.mdb" \
   "$stage/EVT_PELVASTBackup.dll" "$program/"
cp "$stage/JovExport/CallExport.sh" "$program/JovExport/"
ln -s "$stage/JovExport/JovExport" "$program/JovExport/JovExport"

echo "demo: making a clean simulated server with 200 users in $root"
"$stage/make-server" --root "$root" --users 200 --clean
export ZY_MACHINE_ROOT="$root"
"$stage/make-messages" --root "$root"
# The messages' content server, with a database login of its own; stopped when the demo ends.
"$stage/serve-messages" --root "$root" > "$root/serve-messages.out" 2>&1 &
serve=$!
trap 'kill "$serve" 2>/dev/null; wait "$serve" 2>/dev/null' EXIT
for _ in $(seq 1 100); do
  grep -q '^ready' "$root/serve-messages.out" 2>/dev/null && break
  kill -0 "$serve" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^ready' "$root/serve-messages.out"; then
  echo "demo: the content server did not start:" >&2
  cat "$root/serve-messages.out" >&2
  exit 1
fi
echo "demo: content server $(sed -n 's/^ready //p' "$root/serve-messages.out")"
"$stage/zymachine" reg add "HKLM\Software\Quorvel Systems\PELVAST_Backup\Settings" /v IncludeSubscriberMessages \
  /t REG_DWORD /d 1 /f > /dev/null

echo
echo "demo: running ZY_MACHINE_ROOT=$root $program/PelvastExportZem12 Silent"
set +e
"$program/PelvastExportZem12" Silent
rc=$?
set -e

backup=$(ls -d "$program"/Backups/PELVAST_Backup_* 2>/dev/null | tail -n 1 || true)
log=$(ls "$program"/logs/*.TXT 2>/dev/null | tail -n 1 || true)
echo
echo "demo: exit code $rc"
echo "demo: the backup:  ${backup:-none}"
echo "demo: its run log: ${log:-none}"
if [ -n "$backup" ]; then
  mdb=$(ls "$backup"/OrvaneDBData_Backup_*.MDB | head -n 1)
  echo "demo: the tables of $(basename "$mdb") and their rows (mdb-tables, mdb-count):"
  mdb-tables -1 "$mdb" | sort | while read -r table; do
    printf '  %-36s %8s\n' "$table" "$(mdb-count "$mdb" "$table")"
  done
  echo "demo: a table as text: mdb-export -b strip \"$mdb\" Subscribers"
  for m in "$backup"/OrvaneMessage_Backup_*.MDB; do
    if [ -e "$m" ]; then echo "demo: $(mdb-count "$m" Messages) voice messages in $(basename "$m")"; fi
  done
fi
echo "demo: the run's events, newest first (ZY_MACHINE_ROOT=$root $stage/zymachine events):"
# head leaves after five lines: the writer's broken pipe is no failure of the demo.
"$stage/zymachine" events | head -n 5 || true
echo "demo: everything stays in $root"
exit "$rc"
