#!/usr/bin/env bash
# Builds the Debian package and checks it with lintian: a Release build of the
# program alone (no tests), with Debian's hardening flags, installed under /usr
# and packed by CPack, whose dependencies dpkg-shlibdeps reads from the
# binaries. Any lintian error fails; its warnings are shown.
# Usage: scripts/package.sh [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
flags() { echo "$(dpkg-buildflags --get "$1") $(dpkg-buildflags --get CPPFLAGS)"; }

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQUILLET_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
rm -f "$dir"/quillet_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(echo "$dir"/quillet_*.deb)
lintian --fail-on error "$deb"
echo "$deb: $(stat -c %s "$deb") bytes, installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -f "$deb" Depends Recommends
