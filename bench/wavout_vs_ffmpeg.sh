#!/usr/bin/env bash
# Encodes a 10-minute recording into every WAV output format with EncoderWAV
# (10240-byte blocks) and with ffmpeg, in one run, and prints seconds and ratios.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target wavout_bench
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bin/wavout_bench" --benchmark_format=json --benchmark_out="$json" --benchmark_out_format=json >/dev/null
python3 - "$json" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(f"{'format (10 min)':32} {'EncoderWAV s':>12} {'ffmpeg s':>10} {'ours/ffmpeg':>12}")
for name, ours in runs.items():
    if not name.startswith("EncoderWAV/"):
        continue
    key = name.split("/", 1)[1]
    theirs = runs.get("ffmpeg/" + key)
    print(f"{key:32} {ours:12.3f} {theirs:10.3f} {ours / theirs:12.2f}")
PY
