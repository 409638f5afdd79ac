#!/usr/bin/env bash
# Builds the release tree, makes a simulated server in a temporary machine root and runs an
# unattended backup of it. Prints where the backup is and the run's summary.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps
cmake --preset release
cmake --build --preset release

stage=build/release/stage
if [ ! -x "$stage/bin/PelvastExportZem12" ] || [ ! -x "$stage/bin/make-server" ]; then
  echo "demo: the main program and the testbed are not built yet; nothing to run." >&2
  echo "demo: the release tree is in $stage." >&2
  exit 0
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/pelvast-demo.XXXXXX")
# The program writes its logs and default backups beside itself: give it a folder of its own.
program="$root/program"
mkdir -p "$program"
cp "$stage/bin/PelvastExportZem12" "$stage/bin/libzyplatform.so" "$stage/bin/emptydb.mdb" "$stage/bin/EmptyMessages.mdb" "$program/"

echo "demo: making a simulated server in $root"
"$stage/bin/make-server" --root "$root" --users 200
# The server's registry facts, when the testbed left them as an import file.
if [ -f "$root/server.reg" ] && [ -x "$stage/bin/zymachine" ]; then
  ZY_MACHINE_ROOT="$root" "$stage/bin/zymachine" reg import "$root/server.reg"
fi

echo "demo: running PelvastExportZem12 Silent"
set +e
ZY_MACHINE_ROOT="$root" "$program/PelvastExportZem12" Silent | tee "$root/summary.txt"
rc=${PIPESTATUS[0]}
set -e

backup=$(ls -d "$program"/Backups/PELVAST_Backup_* 2>/dev/null | tail -n 1)
log=$(ls "$program"/logs/*.TXT 2>/dev/null | tail -n 1)
echo
echo "demo: exit code $rc"
echo "demo: backup folder: ${backup:-none}"
[ -n "$backup" ] && ls -l "$backup"
if [ -n "$backup" ] && command -v mdb-tables >/dev/null; then
  mdb=$(ls "$backup"/OrvaneDBData_Backup_*.MDB | head -n 1)
  echo "demo: tables: $(mdb-tables -1 "$mdb" | tr '\n' ' ')"
  echo "demo: VersionInfo:"
  mdb-export -b strip "$mdb" VersionInfo | cut -c1-200
fi
echo "demo: run log: ${log:-none}"
[ -n "$log" ] && tail -n 4 "$log"
if [ -x "$stage/bin/zymachine" ]; then
  echo "demo: events:"
  ZY_MACHINE_ROOT="$root" "$stage/bin/zymachine" events | head -n 5
fi
echo "demo: summary: $(grep -h '^Done!' "$root/summary.txt" || echo 'the run did not reach its end')"
echo "demo: the machine root stays in $root"
