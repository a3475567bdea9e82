#!/usr/bin/env bash
# All four effects over ten minutes of 44100 Hz stereo, side by side: sox with
# gain 3 dB, echo 100 ms at 0.4, a phaser and seven peaking bands, and our
# effects processor with the same gains in 10240-byte blocks.
# Usage: bench/effects_vs_sox.sh [build-dir]   (default build/bench)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build/bench}
cmake -S "$src" -B "$build" -G Ninja -DQUILLET_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target effects_chain_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise vol 0.25 synth 600 sine mix 440-880 vol 0.5

# Band centres and bandwidth of the processor's seven bands at 44100 Hz; every
# gain non-zero, because sox skips a 0 dB band.
freqs=(80 191 455 1084 2586 6165 14700)
gains=(3 -2 4 -3 2 -4 1)
eq=()
for i in "${!freqs[@]}"; do eq+=(equalizer "${freqs[$i]}" 1.3034o "${gains[$i]}"); done

# Best of three runs on both sides: the machine may be busy with other work.
now() { date +%s.%N; }
sox_s=
for run in 1 2 3; do
    t0=$(now)
    sox -D "$work/in.wav" "$work/sox.wav" gain 3 echo 1 1 100 0.4 phaser 1 1 3 0.5 1 -s "${eq[@]}" 2>/dev/null
    t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$sox_s" ] || [ "$(echo "$s < $sox_s" | bc -l)" = 1 ]; then sox_s=$s; fi
done

ours=$("$build/bin/effects_chain_bench" "$work/in.wav" "$work/ours.raw" "${gains[@]}")
ours_s=$(echo "$ours" | awk '/^chain_file_seconds/ {print $2}')
echo "$ours" | grep -v '^chain_file_seconds' | sed 's/^/in memory, alone: /'
printf 'sox chain        %.3f s\n' "$sox_s"
printf 'clsDSP chain     %.3f s (file to file)\n' "$ours_s"
printf 'sox / clsDSP     %.2fx\n' "$(echo "$sox_s / $ours_s" | bc -l)"
