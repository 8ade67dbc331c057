#!/usr/bin/env bash
# Runs bridge_roundtrip on a private Xvfb display with a session bus of its
# own, and prints its table: bridge round trips of the program's windows
# beside a bare web view, small (about 200 B) and large (about 7 KB) replies.
#
#   bench/bridge_roundtrip.sh [BUILD_DIR] [CALLS]   (default build/bench, 2000)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/bench}
calls=${2:-2000}
program=$build/bridge_roundtrip
[ -x "$program" ] || { echo "roundtrip: build the target bridge_roundtrip in $build first" >&2; exit 2; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- "$program" "$calls"
