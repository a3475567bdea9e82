#!/bin/bash
# Wall and CPU time of `quillet wav2mp3` on a 10-minute 44100 Hz stereo WAV, on
# every core and with QUILLET_THREADS=1, beside the lame command line at the same
# settings, in alternating rounds; prints the median of each and the ratios to lame.
# The decoded lengths are checked against the input's.
#
# Usage: bench/wav2mp3_threads.sh [ROUNDS]      (default 5)
#        BUILD_DIR=<a built tree> bench/wav2mp3_threads.sh   uses that tree's program
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/bench}
rounds=${1:-5}

if [ -z "${BUILD_DIR:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target quillet lameencshim >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program reads tempr.wav beside itself and writes tempr.mp3 there.
app=$work/app
mkdir "$app"
cp "$build/bin/quillet" "$build/bin/liblameencshim.so" "$app/"
# Music-like load: a chord over pink noise, different in each channel.
sox -n -r 44100 -c 2 -b 16 "$app/tempr.wav" \
    synth 600 pinknoise sine 220 sine 330 sine 440 remix 1,2v0.3,3v0.3 1,4v0.3,2v0.3 vol 0.5

# One run: "wall user+system" seconds.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time.txt"
}
run_quillet() { rm -f "$app/tempr.mp3"; timed env QT_QPA_PLATFORM=offscreen "$@" "$app/quillet" wav2mp3; }
run_lame() {
    timed lame --quiet -m j -b 32 --cbr --nores -q 5 --resample 44.1 --noreplaygain "$app/tempr.wav" "$work/lame.mp3"
}

: >"$work/all.txt" >"$work/one.txt" >"$work/lame.txt"
for ((i = 0; i < rounds; i++)); do
    run_quillet >>"$work/all.txt"
    run_lame >>"$work/lame.txt"
    run_quillet QUILLET_THREADS=1 >>"$work/one.txt"
done

samples=$(soxi -s "$app/tempr.wav")
decoded=$(ffmpeg -nostdin -v error -i "$app/tempr.mp3" -f s16le -ac 2 - | wc -c)
[ "$decoded" -eq $((samples * 4)) ] || echo "warning: tempr.mp3 decodes to $((decoded / 4)) frames, not $samples" >&2

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_median() { awk -v c="$2" '{ print $c }' "$work/$1.txt" | median; }
lame_wall=$(column_median lame 1)
lame_cpu=$(column_median lame 2)
echo "cores: $(nproc), load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), rounds: $rounds"
printf '%-34s %9s %9s %12s %12s\n' "" "wall s" "cpu s" "wall / lame" "cpu / lame"
for name in all one lame; do
    wall=$(column_median "$name" 1)
    cpu=$(column_median "$name" 2)
    case $name in
        all) label="quillet wav2mp3 (every core)" ;;
        one) label="quillet wav2mp3 QUILLET_THREADS=1" ;;
        lame) label="lame -m j -b 32 --cbr --nores -q 5" ;;
    esac
    printf '%-34s %9.3f %9.3f %12.3f %12.3f\n' "$label" "$wall" "$cpu" \
        "$(echo "$wall / $lame_wall" | bc -l)" "$(echo "$cpu / $lame_cpu" | bc -l)"
done
