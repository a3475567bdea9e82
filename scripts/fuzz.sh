#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for
# SECONDS, starting from the committed seeds. Exits non-zero when a target
# finds a crash, a leak, undefined behaviour or a timeout; the input that
# caused it is left in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS=60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
targets=(wav_reader_fuzz encoder_wav_fuzz effects_fuzz)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
    seeds=tests/fuzz/corpus/${target%_fuzz}
    corpus=$build/corpus/${target%_fuzz}
    mkdir -p "$corpus"
    echo "== $target for $seconds s"
    dict=()
    [ "$target" = wav_reader_fuzz ] && dict=(-dict=tests/fuzz/wav.dict)
    if ! "$build/bin/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds" 2>"$build/$target.log"; then
        status=1
        tail -n 60 "$build/$target.log" >&2
    fi
    grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units)' "$build/$target.log" || true
done
exit $status
