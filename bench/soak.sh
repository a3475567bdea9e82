#!/usr/bin/env bash
# Soak: records MINUTES of the paced sine source and samples the program's CPU
# time and resident memory once a minute. Neither the CPU per minute nor the
# memory should grow. At the end the recording is stopped with SIGTERM and the
# WAV file is checked for length.
# Usage: bench/soak.sh [MINUTES=60]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-60}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet >/dev/null
source tests/e2e/lib.sh build/bench/bin
e2e_start_pulse 1000

ticks=$(getconf CLK_TCK)
cpu_seconds() { awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$1/stat"; }
status_kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

"$E2E_APP/quillet" >"$E2E_WORK/quillet.log" 2>&1 &
pid=$!
sleep 5   # the program counts down 5 s before it records
printf '%6s %10s %10s %10s %10s %12s\n' minute cpu_s cpu_delta rss_kib hwm_kib wav_bytes
previous=$(cpu_seconds $pid)
for minute in $(seq "$minutes"); do
    sleep 60
    kill -0 $pid 2>/dev/null || fail "the program ended during minute $minute"
    now=$(cpu_seconds $pid)
    printf '%6d %10s %10.2f %10s %10s %12s\n' "$minute" "$now" "$(echo "$now - $previous" | bc -l)" \
        "$(status_kib $pid VmRSS)" "$(status_kib $pid VmHWM)" "$(stat -c %s "$E2E_APP/rec.wav")"
    previous=$now
done
kill -TERM $pid
wait $pid || true
audio=$(soxi -D "$E2E_APP/rec.wav")
printf 'recorded %.1f s of audio in %d min; sox reads the WAV: %s\n' "$audio" "$minutes" \
    "$(sox "$E2E_APP/rec.wav" -n stat 2>&1 | awk '/Length/ {print "yes"}')"
