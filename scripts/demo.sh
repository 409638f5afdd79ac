#!/usr/bin/env bash
# Builds the release tree and runs a backup of a simulated server made by the testbed.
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
