#!/usr/bin/env bash
# Installs every Debian 12 package the suite needs to build, test and benchmark.
# Runs as root without prompts (uses sudo when not root).
set -euo pipefail
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libboost-dev libmspack-dev zlib1g-dev libssl-dev
  ffmpeg sox vcdimager dvdauthor twolame
  gcab libarchive-tools desktop-file-utils
  locales strace gdb exfat-fuse exfatprogs
  qt6-base-dev libxcb1-dev fonts-dejavu-core xvfb xauth xdotool openbox x11-utils
  desktop-base lomiri-wallpapers-16.04
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
