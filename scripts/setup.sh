#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on Debian 12:
# the Debian packages (through apt-get, with sudo when not root) and the
# page's npm packages. Idempotent and quiet when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev libexpat1-dev libgsf-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgphoto2-dev libturbojpeg0-dev libpng-dev libexif-dev libhpdf-dev libtbb-dev
  libicu-dev
  xvfb xauth openbox xcompmgr xdotool x11-utils dbus-daemon imagemagick
  poppler-utils libvips-tools libjpeg-turbo-progs dosfstools fusefat exfatprogs exfat-fuse
  python3-gi gir1.2-atspi-2.0 at-spi2-core
  clang libclang-rt-14-dev
  python3 python3-openpyxl python3-xlrd python3-odf python3-xlwt
)

# Node.js comes with the machine (its own package bundles npm, which Debian's
# separate npm package conflicts with); install Debian's only when absent.
if ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "setup: the page needs Node.js 20 or newer (found $(node --version))" >&2
  exit 1
fi

# The page's packages, pinned by package-lock.json.
if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.velmora-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    echo "setup: installing the page's npm packages"
    (cd ui && NG_CLI_ANALYTICS=false npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp ui/package-lock.json "$stamp"
  fi
fi

# The end-to-end tests' packages. Install scripts are skipped: the drivers of
# other browsers that WebdriverIO lists would try to download themselves, and
# the tests use Debian's WebKitWebDriver.
if [ -f e2e/package-lock.json ]; then
  stamp=e2e/node_modules/.velmora-lock
  if [ ! -f "$stamp" ] || ! cmp -s e2e/package-lock.json "$stamp"; then
    echo "setup: installing the end-to-end tests' npm packages"
    (cd e2e && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp e2e/package-lock.json "$stamp"
  fi
fi
