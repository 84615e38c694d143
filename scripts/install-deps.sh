#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the survey viewer needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang clang-format clang-tidy libclang-rt-14-dev
  # the skin's images, rendered from SVG to PNG as the program is built
  librsvg2-bin
  # libraries of the program
  libtinyxml2-dev libcpprest-dev libcurl4-openssl-dev libsodium-dev libsqlite3-dev sqlite3
  libglib2.0-dev libsystemd-dev libspdlog-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-noto-core
  # agent-sim
  libcpp-httplib-dev nlohmann-json3-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  # the known answers of the agent's message header (tests/agent_message_vectors.py)
  python3
  # GUI tests and the demo
  xvfb xauth x11-utils openbox xdotool imagemagick fonts-nanum fonts-noto-cjk jq
  # opening links with the desktop's default handler
  xdg-utils curl
  # the web engine's sandbox: the page's renderer sees none of the store
  bubblewrap xdg-dbus-proxy
  # the Debian packages: building and checking them
  debhelper dpkg-dev lintian
  # the accessibility check of the survey pages: axe-core in Chromium, driven from Node.js
  chromium nodejs npm
)
# A Node.js that brings its own npm (a build from outside Debian) conflicts with Debian's npm
# package: keep the npm it has.
if command -v npm >/dev/null &&
  ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q ' installed$'; then
  for i in "${!PACKAGES[@]}"; do
    if [ "${PACKAGES[$i]}" = npm ]; then unset "PACKAGES[$i]"; fi
  done
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"

# The accessibility check's npm packages, exactly as tests/axe/package-lock.json pins them, owned
# by the user who runs the tests (not root when this script runs under sudo). puppeteer-core
# downloads no browser: the check drives Debian's Chromium.
axe_dir=$(cd "$(dirname "$0")/../tests/axe" && pwd)
as_user=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  as_user=(sudo -u "$SUDO_USER")
fi
(cd "$axe_dir" && "${as_user[@]}" npm ci --no-audit --no-fund)
