#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the
# Tolvar tool set, and puts the adapter's udev rule in place. Idempotent; run
# as root (or with sudo available).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev libgl-dev
  libhidapi-dev libudev-dev libcurl4-openssl-dev libcli11-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation fonts-wine fonts-noto-cjk fonts-dejavu-core
  binutils python3 xauth xvfb
  # the sanitizer build and the fuzz targets (clang with its run-time
  # libraries; llvm-symbolizer names the frames of a report)
  clang-14 libclang-rt-14-dev llvm-14
  # the interrupted-install test injects its faults into system calls
  strace
  # the installation and package tests: validators, manual pages,
  # completions, Debian packages
  desktop-file-utils appstream groff-base bash-completion zsh dpkg-dev fakeroot file
  # the packages' policy check (scripts/deb-check.sh)
  lintian
  # the Windows build (MinGW-w64, posix threads), its tests under Wine and
  # its packages (ZIP, NSIS installer); GoogleTest's sources come with
  # googletest above
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools wine wine64 nsis zip
)

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "install-deps: run as root to install packages" >&2; exit 1; fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Lets the logged-in user open a real adapter (vendor 0xF5A1) without root.
rule="$here/platform/linux/70-brisa-adapter.rules"
if [ -f "$rule" ] && [ -d /etc/udev/rules.d ]; then
  if ! cmp -s "$rule" /etc/udev/rules.d/70-brisa-adapter.rules 2>/dev/null; then
    $SUDO install -m 0644 "$rule" /etc/udev/rules.d/70-brisa-adapter.rules
    command -v udevadm >/dev/null && $SUDO udevadm control --reload-rules 2>/dev/null || true
  fi
fi

# Qt for the Windows build (Qt 6.4.2 for MinGW-w64, an archive beside the
# tree): unpacked once into the user's cache folder, where the Windows
# build's configure step finds it (cmake/QtForMinGW.cmake; it unpacks it there
# itself too, when this step did not run).
cmake -DTOLVAR_SOURCE_DIR="$here" -P "$here/cmake/QtForMinGW.cmake"
