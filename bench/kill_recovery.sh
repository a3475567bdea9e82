#!/usr/bin/env bash
# How much of a recording survives kill -9: RUNS times, the program records
# the paced sine source and is killed at a random moment 2 to 15 s into the
# recording; prints the seconds recorded (from the first audio in the file to
# the kill) beside the seconds sox reads from the rec.wav left behind.
# Usage: bench/kill_recovery.sh [RUNS=10]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet >/dev/null
source tests/e2e/lib.sh build/bench/bin
e2e_start_pulse 1000

printf 'run  recorded s  in file s  lost s\n'
for run in $(seq "$runs"); do
    rm -f "$E2E_APP/rec.wav"
    "$E2E_APP/quillet" >/dev/null 2>&1 &
    pid=$!
    e2e_wait_for_size "$E2E_APP/rec.wav" 46 30
    started=$(date +%s%N)
    sleep "$(awk -v s="$RANDOM" 'BEGIN { printf "%.2f", 2 + 13 * s / 32767 }')"
    kill -KILL "$pid"
    killed=$(date +%s%N)
    wait "$pid" 2>/dev/null || true
    recorded=$(echo "($killed - $started) / 1000000000" | bc -l)
    kept=$(soxi -D "$E2E_APP/rec.wav" 2>/dev/null || echo 0)
    printf '%3d  %10.2f  %9.2f  %6.2f\n' "$run" "$recorded" "$kept" "$(echo "$recorded - $kept" | bc -l)"
done
