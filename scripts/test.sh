#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test in both builds; then the capture tests once more under
# ThreadSanitizer (that tree builds only them); the whole tree with clang and
# its unit tests; the units that need no library for arm64, their tests under
# qemu-user; a minute of each fuzzer; and the Debian package, built and
# checked by lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

# The tree keeps its .clang-format: a file that differs fails the run before any build.
# (grep finds nothing in a formatted tree: that is no failure.)
unformatted=$(git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run 2>&1 |
    { grep 'Wclang-format-violations' || true; } | cut -d: -f1 | sort -u)
if [ -n "$unformatted" ]; then
    echo "Not formatted as .clang-format says (mend with: git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i):" >&2
    echo "$unformatted" >&2
    exit 1
fi

run_build() {  # folder, extra cmake arguments...   (CTEST_ARGS: more ctest arguments)
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-})
}

run_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DQUILLET_SANITIZE=ON
run_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_TSAN=ON
# The whole-program tests run in the trees above; with clang the unit tests
# show that its build behaves alike.
CTEST_ARGS="-LE e2e" run_build build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
run_build build/arm64 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_COMPUTE_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

# Each fuzz target for a minute from the committed seeds.
scripts/fuzz.sh 60

scripts/package.sh build/package
