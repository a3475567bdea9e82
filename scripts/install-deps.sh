#!/usr/bin/env bash
# Installs the Debian 12 packages the recorder and its tests need, when missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail
build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libasound2-dev
                libasound2-plugins libsoxr-dev libgsm1-dev libmp3lame-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev clang libclang-rt-14-dev
               pulseaudio pulseaudio-utils alsa-utils sox libsox-fmt-all ffmpeg mpg123 lame
               xvfb xdotool x11-utils procps)
packages=("${build_packages[@]}")
[ "${1:-build}" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
