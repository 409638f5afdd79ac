#!/usr/bin/env bash
# Installs what is needed, builds the test tree (ASan + UBSan) and runs every test; then runs the
# threaded tests again, built under ThreadSanitizer, also when the first tests failed. Exits with the
# first failure's code.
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

# A failure of the first tests does not keep the ThreadSanitizer tests from running; the script ends
# with the first failure's exit code.
status=0
ctest --preset dev -j "$jobs" || status=$?
if [ "$status" -ne 0 ]; then
  echo "test.sh: the tests under ASan and UBSan failed (exit code $status); the ThreadSanitizer tests run all the same" >&2
fi

if ! wait "$tsan_build"; then
  tail -n 50 "$tsan_log"
  echo "test.sh: the ThreadSanitizer build failed (whole log: $tsan_log)" >&2
  exit $((status != 0 ? status : 1))
fi
tsan_status=0
ctest --preset tsan -j "$jobs" || tsan_status=$?
if [ "$tsan_status" -ne 0 ]; then
  echo "test.sh: the ThreadSanitizer tests failed (exit code $tsan_status)" >&2
fi
exit $((status != 0 ? status : tsan_status))
