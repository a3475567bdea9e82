#!/usr/bin/env bash
# Installs the Debian 12 packages the recorder and its tests need, when missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail
build_packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libasound2-dev
                libasound2-plugins libsoxr-dev libgsm1-dev libmp3lame-dev libsndfile1-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev clang clang-format libclang-rt-14-dev
               pulseaudio pulseaudio-utils alsa-utils sox libsox-fmt-all ffmpeg mpg123 lame
               xvfb xdotool x11-utils libx11-dev procps at-spi2-core python3-pyatspi dbus-bin dbus-daemon
               python3-dbus python3-gi gir1.2-glib-2.0 weston qt6-wayland qt6-base-dev-tools
               pipewire pipewire-bin libspa-0.2-modules wireplumber
               desktop-file-utils appstream mandoc lintian dpkg-dev file
               g++-aarch64-linux-gnu qemu-user googletest)
packages=("${build_packages[@]}")
[ "${1:-build}" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests record from PipeWire through its ALSA plugins, which come in
# pipewire-alsa; Debian will not install that package beside pulseaudio (both
# claim ALSA's default device), and the tests need both servers. The tests
# name their server through their own ALSA configuration, so the two plugin
# libraries are all they need: unpack them, for the installed PipeWire
# version, into a folder of their own.
unpack_pipewire_alsa() {
    local dir=/usr/local/lib/quillet-tests/pipewire-alsa version work
    dpkg-query -W -f='${Status}' pipewire-alsa 2>/dev/null | grep -q 'install ok installed' && return 0
    version=$(dpkg-query -W -f='${Version}' pipewire)
    [ "$(cat "$dir/version" 2>/dev/null)" = "$version" ] && return 0
    echo "Unpacking PipeWire's ALSA plugins ($version) into $dir"
    work=$(mktemp -d)
    (cd "$work" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "pipewire-alsa=$version")
    dpkg-deb -x "$work"/pipewire-alsa_*.deb "$work/root"
    "${sudo_cmd[@]}" mkdir -p "$dir"
    "${sudo_cmd[@]}" install -m 644 "$work"/root/usr/lib/*/alsa-lib/libasound_module_{pcm,ctl}_pipewire.so "$dir/"
    echo "$version" | "${sudo_cmd[@]}" tee "$dir/version" >/dev/null
    rm -rf "$work"
}
[ "${1:-build}" = test ] && unpack_pipewire_alsa
exit 0
