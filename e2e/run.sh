#!/usr/bin/env bash
# Runs the end-to-end suites against a built velmora on a private X display.
#
#   e2e/run.sh --binary PATH [--out DIR] [--timeout SECS] [suite.test.mjs ...]
#
# Starts Xvfb on a display it picks itself, a session bus, openbox and
# xcompmgr (WebKit's renderer leaves areas blank without a compositor); each
# suite file starts its own WebKitWebDriver on a free loopback port and its own
# velmora through it. Screenshots, the drivers' logs (with what the program
# printed) and the throwaway HOME (settings file, log file) land in the
# output folder.
# Every process started here is stopped by its id when the run ends, however
# it ends, and the whole run is bounded by --timeout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
binary=${VELMORA_BIN:-}
out=${VELMORA_E2E_OUT:-$here/../build/e2e-out}
run_timeout=${VELMORA_E2E_TIMEOUT:-900}
suites=()
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --timeout) run_timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    # The runner starts in e2e/: a suite named from elsewhere keeps its place.
    *) if [ -e "$1" ]; then suites+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"); else suites+=("$1"); fi
       shift ;;
  esac
done

die() { echo "e2e: $*" >&2; exit 2; }
[ -n "$binary" ] || die "no program given (--binary or VELMORA_BIN)"
[ -x "$binary" ] || die "not an executable: $binary"
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
for tool in Xvfb openbox xcompmgr xdotool WebKitWebDriver dbus-daemon import node; do
  command -v "$tool" >/dev/null || die "missing tool: $tool (run scripts/setup.sh)"
done
[ -d "$here/node_modules/webdriverio" ] || die "e2e/node_modules is missing (run scripts/setup.sh)"
if [ ${#suites[@]} -eq 0 ]; then
  for f in "$here"/suites/*.test.mjs; do suites+=("$f"); done
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/home" "$out/screenshots" "$out/shoots" "$out/logs"
mkdir -p "$out/screenshots" "$out/shoots" "$out/logs"
home="$out/home"
mkdir -p "$home/config" "$home/state" "$home/data" "$home/cache"
# Sockets live in the runtime folder, whose path must stay short.
runtime=$(mktemp -d /tmp/velmora-e2e.XXXXXX)

export HOME="$home"
export XDG_CONFIG_HOME="$home/config"
export XDG_STATE_HOME="$home/state"
export XDG_DATA_HOME="$home/data"
export XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$runtime"
# Native dialogs are GTK's own, which xdotool can answer; no portal, no
# accessibility opt-out, a fixed locale.
export GTK_USE_PORTAL=0 GSETTINGS_BACKEND=memory
unset NO_AT_BRIDGE
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# A sanitizer build must not fail a run on the toolkit's own leaks at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# Xvfb has no GPU: WebKit would paint from its GPU workers through Mesa's
# software rasterizer, which now and then crashes the web process under load
# (a SkiaGPUWorker segfault in swrast_dri.so). The CPU paints instead.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1

pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # Children of the driver (the programs under test and their web processes)
  # first, so none outlives its driver; then what this script started, newest
  # first.
  local victims=()
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    victims+=($(descendants "$p") "$p")
  done
  for p in "${victims[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for _ in $(seq 1 30); do
    local alive=0
    for p in "${victims[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for p in "${victims[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$runtime"
  exit $status
}
descendants() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$child"
    echo "$child"
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for() {  # wait_for SECONDS COMMAND...: polls until the command succeeds
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# The X server picks a free display and writes its number to the pipe.
exec {dfd}<> <(:)
Xvfb -displayfd "$dfd" -screen 0 1920x1080x24 -nolisten tcp -noreset \
  >"$out/logs/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 -u "$dfd" display_num || die "Xvfb did not start (see $out/logs/xvfb.log)"
exec {dfd}<&-
export DISPLAY=":$display_num"

# A session bus of our own: GTK reaches the accessibility bus through it, which
# is how the suites read the native menu bar.
bus_file="$out/logs/dbus-address"
dbus-daemon --session --nofork --nopidfile --print-address=1 >"$bus_file" 2>"$out/logs/dbus.log" &
pids+=($!)
wait_for 10 grep -q '^unix:' "$bus_file" || die "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$bus_file")

openbox --sm-disable >"$out/logs/openbox.log" 2>&1 &
pids+=($!)
xcompmgr >"$out/logs/xcompmgr.log" 2>&1 &
pids+=($!)
wait_for 10 xdotool search --class --limit 1 . || true

export VELMORA_BIN="$binary"
export VELMORA_E2E_OUT="$out"
export VELMORA_SOURCE_DIR=$(cd "$here/.." && pwd)

echo "e2e: display $DISPLAY, output in $out"
# In the background, so that the clean-up knows the runner and what it
# started (each suite file starts its own WebKitWebDriver).
cd "$here"
timeout --kill-after=10 "$run_timeout" \
  node --test --test-concurrency=1 --test-reporter=spec "${suites[@]}" &
pids+=($!)
status=0
wait "${pids[-1]}" || status=$?
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "e2e: stopped after $run_timeout s" >&2
fi
exit $status
