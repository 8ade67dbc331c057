#!/usr/bin/env bash
# A long run of the real program under Xvfb: 50,000 page calls with replies
# of 2 to 30 KB and 2,000 photos filed from a watched folder, in one process.
#
#   scripts/soak.sh [--binary PATH] [--calls N] [--photos N]
#
# The default program is the test build (AddressSanitizer and UBSan), so a
# memory fault anywhere on the way ends the run. Figures (duration, calls per
# second, slowest call, resident memory before and after) are printed at
# the end; the run's files land in build/soak.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary=$here/build/test/velmora
calls=50000
photos=2000
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    --photos) photos=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "soak: unknown argument $1" >&2; exit 2 ;;
  esac
done

VELMORA_SOAK_CALLS=$calls VELMORA_SOAK_PHOTOS=$photos \
  bash "$here/e2e/run.sh" --binary "$binary" --out "$here/build/soak" --timeout 21600 \
  "$here/e2e/soak/soak.test.mjs"
