#!/usr/bin/env bash
# Builds the core with ThreadSanitizer in its own folder (no GTK shell) and
# runs every test labelled `concurrency` there.
#
# VELMORA_TSAN_DIR sets the build folder (default build/tsan); extra
# arguments go to ctest.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELMORA_TSAN_DIR:-$ROOT/build/tsan}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_TSAN=ON \
  -DVELMORA_BUILD_SHELL=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "${VELMORA_JOBS:-$(nproc)}"

# A report fails the test; the kernel's address randomisation can clash
# with the sanitizer's memory layout, so it is turned off for the run.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
cd "$BUILD"
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R ctest -L concurrency --output-on-failure "$@"
fi
exec ctest -L concurrency --output-on-failure "$@"
