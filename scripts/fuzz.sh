#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in their own build folder.
#
#   scripts/fuzz.sh build                  configure and build every fuzz/fuzz_*.cpp
#   scripts/fuzz.sh smoke NAME [SECONDS]   a short run on the seeds (what ctest runs);
#                                          exits 77 (skipped) when NAME is not built
#   scripts/fuzz.sh run [NAME...]          long runs, FUZZ_SECONDS each (default 600),
#                                          FUZZ_FORKS parallel processes (default 1); the
#                                          grown corpus stays in <build>/corpus/NAME
#
# VELMORA_FUZZ_DIR sets the build folder (default build/fuzz). Crashes are
# written to <build>/artifacts/ and reproduce with: <build>/NAME <file>.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_DIR=${VELMORA_FUZZ_DIR:-$ROOT/build/fuzz}
CORPUS=${VELMORA_CORPUS_DIR:-$ROOT/../shared/corpus}

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}

build() {
  if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed; the fuzzers are not built" >&2
    return 0
  fi
  cmake -S "$ROOT" -B "$FUZZ_DIR" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS="-O1 -g" -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DVELMORA_BUILD_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_BUILD_SHELL=OFF \
    -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$FUZZ_DIR" --target velmora_fuzzers -j "$(nproc)"
}

# The committed seeds of a fuzzer, and the corpus files that fit it.
seed_dirs() {
  local name=$1 dir
  [ -d "$ROOT/fuzz/seeds/$name" ] && echo "$ROOT/fuzz/seeds/$name"
  dir="$FUZZ_DIR/seeds/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  case "$name" in
    fuzz_csv) find "$CORPUS/sheets" -iname '*.csv' -exec cp {} "$dir" \; 2>/dev/null || true ;;
    fuzz_xls) find "$CORPUS/sheets" -iname '*.xls' -exec cp {} "$dir" \; 2>/dev/null || true ;;
    fuzz_exif | fuzz_jpeg_scan)
      find "$CORPUS/images" -iname '*.jpg' -exec cp {} "$dir" \; 2>/dev/null || true ;;
  esac
  echo "$dir"
}

run_fuzzer() {
  local name=$1 seconds=$2 work=$3
  shift 3
  local bin="$FUZZ_DIR/$name"
  mkdir -p "$FUZZ_DIR/artifacts"
  # shellcheck disable=SC2046
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
    -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/artifacts/$name-" "$@" \
    "$work" $(seed_dirs "$name")
}

smoke() {
  local name=${1:?fuzzer name} seconds=${2:-4}
  if [ ! -x "$FUZZ_DIR/$name" ]; then
    echo "fuzz: $FUZZ_DIR/$name is not built (scripts/fuzz.sh build)"
    exit 77
  fi
  SMOKE_WORK=$(mktemp -d)
  trap 'rm -rf "$SMOKE_WORK"' EXIT
  run_fuzzer "$name" "$seconds" "$SMOKE_WORK"
}

run() {
  local names=("$@") seconds=${FUZZ_SECONDS:-600} forks=${FUZZ_FORKS:-1}
  if [ "${#names[@]}" -eq 0 ]; then
    for src in "$ROOT"/fuzz/fuzz_*.cpp; do names+=("$(basename "$src" .cpp)"); done
  fi
  build
  for name in "${names[@]}"; do
    echo "== $name: ${seconds}s"
    mkdir -p "$FUZZ_DIR/corpus/$name"
    if [ "$forks" -gt 1 ]; then
      run_fuzzer "$name" "$seconds" "$FUZZ_DIR/corpus/$name" -fork="$forks"
    else
      run_fuzzer "$name" "$seconds" "$FUZZ_DIR/corpus/$name"
    fi
  done
}

case "${1:-}" in
  build) build ;;
  smoke) shift; smoke "$@" ;;
  run) shift; run "$@" ;;
  *) usage ;;
esac
