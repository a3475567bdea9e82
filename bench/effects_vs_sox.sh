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

# Each side three times, best of three, as wall-clock seconds and as CPU
# seconds (user + system): the machine may be busy with other work, and CPU
# time is what the work itself costs.
best() {  # best of three: prints "wall cpu"
    local wall= cpu=
    for run in 1 2 3; do
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1
        read -r w u s <"$work/time"
        c=$(echo "$u + $s" | bc -l)
        if [ -z "$wall" ] || [ "$(echo "$w < $wall" | bc -l)" = 1 ]; then wall=$w; fi
        if [ -z "$cpu" ] || [ "$(echo "$c < $cpu" | bc -l)" = 1 ]; then cpu=$c; fi
    done
    echo "$wall $cpu"
}
read -r sox_wall sox_cpu < <(best sox -D "$work/in.wav" "$work/sox.wav" gain 3 echo 1 1 100 0.4 \
    phaser 1 1 3 0.5 1 -s "${eq[@]}")
read -r our_wall our_cpu < <(best "$build/bin/effects_chain_bench" chain "$work/in.wav" "$work/ours.raw" "${gains[@]}")

"$build/bin/effects_chain_bench" alone "$work/in.wav" "${gains[@]}" 2>/dev/null | sed 's/^/in memory, best of 3: /'
printf 'sox chain     %6.2f s wall  %6.2f s CPU\n' "$sox_wall" "$sox_cpu"
printf 'clsDSP chain  %6.2f s wall  %6.2f s CPU  (file to file, 10240-byte blocks)\n' "$our_wall" "$our_cpu"
printf 'sox / clsDSP  %6.2fx wall  %6.2fx CPU\n' "$(echo "$sox_wall / $our_wall" | bc -l)" "$(echo "$sox_cpu / $our_cpu" | bc -l)"
