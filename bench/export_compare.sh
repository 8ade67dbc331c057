#!/usr/bin/env bash
# Times the exports against reference tools on the same camera photos, each
# side on every core, and prints the figures and their ratios.
#
#   bench/export_compare.sh [--build DIR] [--work DIR] [--count N] [--cores N]
#
# Photos: the shared corpus's 12-megapixel camera JPEGs (one stored turned,
# EXIF orientation 6) and 24-megapixel ones made from them with ImageMagick,
# N photos in all (default 24), half of each size. Both sides use --cores
# cores (default: all): the reference tools as that many processes at once,
# the export as that many threads.
#
#   LD export (600 x 800 box)   vs vipsthumbnail --size 600x800
#   HD export (5 MB cap)        vs djpeg | cjpeg -quality 90 (libjpeg-turbo's own tools)
#                               vs convert -auto-orient -quality 90 (ImageMagick)
#   contact sheets of a 300-pupil, 10-class school
#                               vs vipsthumbnail --size 195x292 of the same 300 photos
#   peak memory of the school export at 100, 300 and 900 pupils
#
# Build bench_export without sanitizers:
#   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_SHELL=OFF
#   cmake --build build/bench --target bench_export
# Needs libvips-tools, libjpeg-turbo-progs and imagemagick (scripts/setup.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build/bench
WORK=${TMPDIR:-/tmp}/velmora-export-bench
COUNT=24
CORES=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --count) COUNT=$2; shift 2 ;;
    --cores) CORES=$2; shift 2 ;;
    *) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
BENCH=$BUILD/bench_export
[ -x "$BENCH" ] || { echo "bench_export not built in $BUILD" >&2; exit 2; }
CORPUS=${VELMORA_CORPUS_DIR:-$ROOT/../shared/corpus}/images
export VELMORA_BENCH_THREADS=$CORES
# ImageMagick and libvips run one thread a process, as the other tools do.
export MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1
# ImageMagick's own convert, whatever wrapper may stand first on PATH.
CONVERT=$(command -v convert-im6.q16 || command -v convert)

mkdir -p "$WORK/photos"
# --- The photos ----------------------------------------------------------------
sources=("$CORPUS/exif-py__Olympus_E-P3_42_IndexError.jpg" "$CORPUS/exif-py__Xiaomi_Mi_9T_KeyError.jpg")
photos=()
for i in $(seq 0 $((COUNT - 1))); do
  src=${sources[$((i % 2))]}
  if [ $((i % 4)) -lt 2 ]; then
    out=$WORK/photos/p$i-12mp.jpg
    [ -f "$out" ] || cp "$src" "$out"
  else
    # 24 megapixels: each side x 1.414, a camera's quality, the EXIF kept.
    out=$WORK/photos/p$i-24mp.jpg
    [ -f "$out" ] || "$CONVERT" "$src" -resize 141.4% -quality 92 "$out"
  fi
  photos+=("$out")
done
megapixels=$(identify -format '%w %h\n' "${photos[@]}" | awk '{s += $1 * $2} END {printf "%.0f", s / 1e6}')
echo "photos: ${#photos[@]} camera JPEGs, $megapixels megapixels in all; $CORES cores"

# Wall time of a command in seconds.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
ours() { "$BENCH" "$@" | awk '/^seconds/ {print $2}'; }
# vipsthumbnail takes many files a process: as many a process as spreads
# them over the cores.
batch() { echo $((($1 + CORES - 1) / CORES)); }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
best() {  # the best of three runs
  local b="" t
  for _ in 1 2 3; do
    t=$("$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

vips_ld() {
  rm -rf "$WORK/vips-ld" && mkdir -p "$WORK/vips-ld"
  printf '%s\n' "${photos[@]}" | xargs -P "$CORES" -n "$(batch ${#photos[@]})" vipsthumbnail --size 600x800 -o "$WORK/vips-ld/%s.jpg[Q=85]"
}
tj_hd() {
  rm -rf "$WORK/tj-hd" && mkdir -p "$WORK/tj-hd"
  printf '%s\n' "${photos[@]}" | xargs -P "$CORES" -I{} sh -c 'djpeg "$1" | cjpeg -quality 90 > "$2/$(basename "$1")"' _ {} "$WORK/tj-hd"
}
im_hd() {
  rm -rf "$WORK/im-hd" && mkdir -p "$WORK/im-hd"
  printf '%s\n' "${photos[@]}" | xargs -P "$CORES" -I{} sh -c '"$3" "$1" -auto-orient -quality 90 "$2/$(basename "$1")"' _ {} "$WORK/im-hd" "$CONVERT"
}

echo
echo "== LD export, 600 x 800 box"
t_ours=$(best ours ld "${#photos[@]}" 1 "$WORK/run" "${photos[@]}")
t_vips=$(best seconds vips_ld)
echo "velmora $t_ours s, vipsthumbnail $t_vips s: ratio $(ratio "$t_ours" "$t_vips") (goal <= 1)"

echo
echo "== HD export, 5 MB cap"
t_ours=$(best ours hd "${#photos[@]}" 1 "$WORK/run" "${photos[@]}")
t_tj=$(best seconds tj_hd)
t_im=$(best seconds im_hd)
echo "velmora $t_ours s, djpeg|cjpeg $t_tj s: ratio $(ratio "$t_ours" "$t_tj") (goal <= 1.15)"
echo "velmora $t_ours s, convert $t_im s: ImageMagick takes $(ratio "$t_im" "$t_ours") times as long (goal >= 3)"
largest=$(find "$WORK/run/out/hd" -name '*.jpg' -printf '%s\n' | sort -n | tail -1)
echo "largest HD file: $largest bytes (cap 5242880)"

echo
echo "== Contact sheets, 300 pupils in 10 classes"
school=()
for i in $(seq 0 299); do school+=("${photos[$((i % ${#photos[@]}))]}"); done
t_ours=$(best ours pdf 300 10 "$WORK/run" "${photos[@]}")
vips_sheet() {
  rm -rf "$WORK/vips-pdf" && mkdir -p "$WORK/vips-pdf"
  local i=0
  for p in "${school[@]}"; do
    i=$((i + 1))
    ln -sf "$p" "$WORK/vips-pdf/in$i.jpg"
  done
  ls "$WORK"/vips-pdf/in*.jpg | xargs -P "$CORES" -n "$(batch 300)" vipsthumbnail --size 195x292 -o "%s-t.jpg[Q=85]"
}
t_vips=$(best seconds vips_sheet)
echo "velmora $t_ours s, vipsthumbnail $t_vips s: ratio $(ratio "$t_ours" "$t_vips") (goal <= 1.2)"

echo
echo "== Peak memory of the school's contact sheets"
for n in 100 300 900; do
  rss=$("$BENCH" pdf "$n" 10 "$WORK/run" "${photos[@]}" | awk '/^max_rss_kb/ {print $2}')
  echo "$n pupils: $((rss / 1024)) MiB"
done
