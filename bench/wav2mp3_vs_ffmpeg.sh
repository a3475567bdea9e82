#!/bin/bash
# `quillet wav2mp3` on 10-minute WAV files in formats only libsndfile decodes for
# it (A-law and IMA ADPCM, 44100 Hz stereo, made by sox from a chord over pink
# noise), each beside ffmpeg converting the same file to MP3 at the program's
# settings: 44100 Hz, joint stereo, CBR 32 kbit/s, no bit reservoir, LAME
# quality 5. farm-bench runs the two in turn and gives the ratio pair by pair.
#
# Usage: bench/wav2mp3_vs_ffmpeg.sh [RUNS=5]    (BIN_DIR: quillet and its shim, default build/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$root/build/bin}
runs=${1:-5}
[ -x "$bin/quillet" ] && [ -f "$bin/liblameencshim.so" ] || { echo "build quillet and lameencshim in $bin first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/source.wav" \
    synth 600 pinknoise sine 220 sine 330 sine 440 remix 1,2v0.3,3v0.3 1,4v0.3,2v0.3 vol 0.5
for format in a-law ima-adpcm; do
    dir="$work/$format"
    mkdir -p "$dir"
    cp "$bin/quillet" "$bin/liblameencshim.so" "$dir/"
    sox "$work/source.wav" -e "$format" "$dir/tempr.wav"
    # Both leave a finished MP3 of the whole file: checked once before timing.
    (cd "$dir" && ./quillet wav2mp3)
    ffmpeg -nostdin -v error -y -i "$dir/tempr.wav" -c:a libmp3lame -ar 44100 -b:a 32k -joint_stereo 1 \
        -reservoir 0 -compression_level 5 "$dir/ffmpeg.mp3"
    echo "== $format: $(soxi -d "$dir/tempr.wav"), quillet $(stat -c %s "$dir/tempr.mp3") bytes, ffmpeg $(stat -c %s "$dir/ffmpeg.mp3") bytes"
    farm-bench -n "$runs" --timeout 1800 \
        --vs "ffmpeg -nostdin -v error -y -i $dir/tempr.wav -c:a libmp3lame -ar 44100 -b:a 32k -joint_stereo 1 -reservoir 0 -compression_level 5 $dir/ffmpeg.mp3" \
        -- sh -c "cd '$dir' && rm -f tempr.mp3 && exec ./quillet wav2mp3"
done
