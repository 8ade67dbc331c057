#!/usr/bin/env bash
# Sets up, builds (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD=${VELMORA_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

# --- Fuzz smoke -------------------------------------------------------------
# The libFuzzer targets need clang, so they have their own small build; the
# ctest tests fuzz_smoke_* run each one for a few seconds from there and are
# reported as skipped when it is missing. VELMORA_SKIP_FUZZ=1 leaves it out.
if [ "${VELMORA_SKIP_FUZZ:-0}" != 1 ]; then
  mkdir -p build
  if ! VELMORA_FUZZ_DIR="$PWD/build/fuzz" bash scripts/fuzz.sh build >build/fuzz-build.log 2>&1; then
    cat build/fuzz-build.log
    exit 1
  fi
fi
# ---------------------------------------------------------------------------

cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
