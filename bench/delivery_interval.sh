#!/usr/bin/env bash
# How often rec.wav grows while the program records a sound server's real-time
# test source: median and 90th percentile of the intervals between growths
# over SECONDS of recording (the file is sampled every 2 ms). PipeWire's graph
# runs at RATE (the program records 44.1 kHz, the server converting); without
# a RATE, one line for 44.1 kHz and one for the 48 kHz desktops run at.
# PulseAudio's test server runs at 44.1 kHz only.
# Usage: bench/delivery_interval.sh BIN_DIR [SECONDS=20] [RATE]
#   QUILLET_SOUND_SERVER=pipewire (default) or pulseaudio picks the server.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$0")/.."
bin=$1
seconds=${2:-20}
export QUILLET_SOUND_SERVER=${QUILLET_SOUND_SERVER:-pipewire}
if [ $# -lt 3 ] && [ "$QUILLET_SOUND_SERVER" = pipewire ]; then
    for rate in 44100 48000; do bash "$script" "$bin" "$seconds" "$rate"; done
    exit 0
fi
rate=${3:-44100}
source tests/e2e/lib.sh "$bin"
e2e_start_server 1000
if [ "$rate" != 44100 ]; then
    pw-metadata -n settings 0 clock.force-rate "$rate" >/dev/null 2>&1 || true
fi
"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" 200000 30
python3 - "$E2E_APP/rec.wav" "$seconds" "$rate" <<'PY'
import os, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
last, times = os.stat(path).st_size, []
end = time.monotonic() + seconds
while time.monotonic() < end:
    size = os.stat(path).st_size
    if size != last:
        times.append(time.monotonic())
        last = size
    time.sleep(0.002)
gaps = sorted((b - a) * 1000 for a, b in zip(times, times[1:]))
print("%s at %s Hz: growths %d  interval median %.1f ms  p90 %.1f ms  max %.1f ms" %
      (os.environ["QUILLET_SOUND_SERVER"], sys.argv[3], len(times), gaps[len(gaps) // 2], gaps[int(len(gaps) * 0.9)], gaps[-1]))
PY
kill -TERM "$pid"
e2e_wait_exit "$pid" 30
