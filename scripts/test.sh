#!/usr/bin/env bash
# Installs what is needed, builds the test tree (ASan + UBSan) and runs every test; then runs the
# threaded tests again, built under ThreadSanitizer, and last, in a tree built as a distribution builds
# one (the `package` preset: the default compiler, optimised, Debian's library folder), the tests whose
# outcome depends on the compiler or the install layout: the test programs labelled `compiler` (costs
# compared in one run, what the heap holds, time bounds), the IMAP fuzz replays under glibc's strict
# heap, the install, the examples and the README's commands. Each also when tests before it failed.
# Exits with the first failure's code. Each tree's tests run with a temporary folder (TMPDIR) of their
# own, which they must leave empty.
#
# The ThreadSanitizer tree (the threaded tests and what they link) and then the packager's tree build
# while the first tests run, at the lowest priority: they take the processor time that those tests
# leave idle while they wait for servers, other processes and time-outs, and yield the processors to
# them otherwise.
#
# ZY_JOBS (default: the number of processors) bounds the compile jobs of each build and the tests run
# at once, for a machine shared with other work.
#
# Where ccache is installed, every tree compiles through it (unless the environment names another
# launcher): a CI that keeps its folder between runs (CCACHE_DIR, by default ~/.cache/ccache) then
# compiles only what changed. Nothing needs it; CCACHE_DISABLE=1 compiles everything.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${ZY_JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "test.sh: ZY_JOBS must be a whole number of 1 or more, not \"$jobs\"" >&2
  exit 2
fi

bash scripts/install-deps
if command -v ccache > /dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
fi
cmake --preset dev
cmake --build --preset dev -j "$jobs"

mkdir -p build
tsan_log=build/tsan-build.log
package_log=build/package-build.log
# The background builds get a process group each, which a failed run ends whole. The packager's tree
# builds once the ThreadSanitizer tree is built (or has failed), so that the two never hold twice the
# compile jobs and their memory at once.
set -m
( nice -n 19 cmake --preset tsan && nice -n 19 cmake --build --preset tsan -j "$jobs" ) > "$tsan_log" 2>&1 &
tsan_build=$!
( while kill -0 "$tsan_build" 2>/dev/null; do sleep 2; done
  nice -n 19 cmake --preset package && nice -n 19 cmake --build --preset package -j "$jobs" ) > "$package_log" 2>&1 &
package_build=$!
set +m
trap 'kill -- "-$tsan_build" 2>/dev/null || true; kill -- "-$package_build" 2>/dev/null || true' EXIT

# A tree's tests with a temporary folder of their own, which they must leave empty: what is left there
# is listed, and fails the run.
run_ctest() {  # preset
  local tmp code=0
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/zy-ctest-$1-XXXXXX")
  TMPDIR=$tmp ctest --preset "$1" -j "$jobs" || code=$?
  if [ -n "$(ls -A "$tmp")" ]; then
    echo "test.sh: the $1 tests left in their temporary folder:" >&2
    (cd "$tmp" && find . -mindepth 1 -maxdepth 2 | sort | head -n 50) >&2 || true
    [ "$code" -ne 0 ] || code=1
  fi
  rm -rf "$tmp"
  return "$code"
}

# A failure of the first tests does not keep the other trees' tests from running; the script ends
# with the first failure's exit code.
status=0
run_ctest dev || status=$?
if [ "$status" -ne 0 ]; then
  echo "test.sh: the tests under ASan and UBSan failed (exit code $status); the ThreadSanitizer and packager's tree's tests run all the same" >&2
fi

# Waits for a tree's background build, then runs that tree's tests; answers the first failure's code.
run_tree() {  # preset, build's process, build's log, the tree's name in the lines
  local preset=$1 build=$2 log=$3 name=$4 code=0
  if ! wait "$build"; then
    tail -n 50 "$log"
    echo "test.sh: the $name build failed (whole log: $log)" >&2
    return 1
  fi
  run_ctest "$preset" || code=$?
  if [ "$code" -ne 0 ]; then
    echo "test.sh: the $name tests failed (exit code $code)" >&2
  fi
  return "$code"
}

tsan_status=0
run_tree tsan "$tsan_build" "$tsan_log" ThreadSanitizer || tsan_status=$?
[ "$status" -ne 0 ] || status=$tsan_status

package_status=0
run_tree package "$package_build" "$package_log" "packager's tree" || package_status=$?
exit $((status != 0 ? status : package_status))
