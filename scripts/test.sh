#!/usr/bin/env bash
# Installs what is needed, builds the test tree (ASan + UBSan) and runs every test; then runs the
# threaded tests again, built under ThreadSanitizer.
#
# The ThreadSanitizer tree (the threaded tests and what they link) builds while the first tests run, at
# the lowest priority: it takes the processor time that those tests leave idle while they wait for
# servers, other processes and time-outs, and yields the processors to them otherwise.
#
# ZY_JOBS (default: the number of processors) bounds the compile jobs of each build and the tests run
# at once, for a machine shared with other work.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZY_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: ZY_JOBS must be a whole number of 1 or more, not \"$jobs\"" >&2
  exit 2
fi

bash scripts/install-deps
cmake --preset dev
cmake --build --preset dev -j "$jobs"

mkdir -p build
tsan_log=build/tsan-build.log
set -m  # the background build gets a process group of its own, which a failed run ends whole
( nice -n 19 cmake --preset tsan && nice -n 19 cmake --build --preset tsan -j "$jobs" ) > "$tsan_log" 2>&1 &
tsan_build=$!
set +m
trap 'kill -- "-$tsan_build" 2>/dev/null || true' EXIT

ctest --preset dev -j "$jobs"

if ! wait "$tsan_build"; then
  tail -n 50 "$tsan_log"
  echo "test.sh: the ThreadSanitizer build failed (whole log: $tsan_log)" >&2
  exit 1
fi
ctest --preset tsan -j "$jobs"
