#!/usr/bin/env bash
# Installs what is needed, builds the test tree (ASan + UBSan) and runs every test; then builds the
# threaded tests under ThreadSanitizer and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps
cmake --preset dev
cmake --build --preset dev
ctest --preset dev -j "$(nproc)"

cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan -j "$(nproc)"
