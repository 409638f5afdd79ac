#!/usr/bin/env bash
# Installs what is needed, builds the test tree (ASan + UBSan) and runs every test; then runs the
# threaded tests again, built under ThreadSanitizer.
#
# The ThreadSanitizer tree (the threaded tests and what they link) builds while the first tests run, at
# the lowest priority: it takes the processor time that those tests leave idle while they wait for
# servers, other processes and time-outs, and yields the processors to them otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps
cmake --preset dev
cmake --build --preset dev

mkdir -p build
tsan_log=build/tsan-build.log
set -m  # the background build gets a process group of its own, which a failed run ends whole
( nice -n 19 cmake --preset tsan && nice -n 19 cmake --build --preset tsan ) > "$tsan_log" 2>&1 &
tsan_build=$!
set +m
trap 'kill -- "-$tsan_build" 2>/dev/null || true' EXIT

ctest --preset dev -j "$(nproc)"

if ! wait "$tsan_build"; then
  tail -n 50 "$tsan_log"
  echo "test.sh: the ThreadSanitizer build failed (whole log: $tsan_log)" >&2
  exit 1
fi
ctest --preset tsan -j "$(nproc)"
