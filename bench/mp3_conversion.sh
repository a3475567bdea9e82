#!/bin/bash
# Converts a 10-minute 44100 Hz 16-bit stereo WAV three ways in alternating rounds
# (the program's conversion, a bare libmp3lame loop, the lame command line at the
# same settings) and prints best and median CPU times and median wall times with
# their ratios to the bare loop.
#
# Usage: bench/mp3_conversion.sh [ROUNDS]      (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
rounds=${1:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target mp3_conversion_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Music-like load: a chord over pink noise, different in each channel.
sox -n -r 44100 -c 2 -b 16 "$work/ten-minutes.wav" \
    synth 600 pinknoise sine 220 sine 330 sine 440 remix 1,2v0.3,3v0.3 1,4v0.3,2v0.3 vol 0.5
"$build/bin/mp3_conversion_bench" "$work/ten-minutes.wav" "$rounds"
