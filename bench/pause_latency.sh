#!/usr/bin/env bash
# Press-to-audio latency of pause and resume: the program records the paced
# sine source (the monitor of a null sink a sine plays into, at real time);
# each press is SIGUSR1 (PRESS=signal) or Ctrl+P sent by xdotool to the window
# on a private X server (PRESS=key, timed from the start of the xdotool that
# presses). rec.wav is watched every 0.5 ms:
#  resume: from the press to the first growth of rec.wav (the first audio of
#          the take after the pause is on disk);
#  pause:  from the press to the last growth after it (0 when nothing more was
#          written), and how much audio was appended after the press.
# Each growth is one capture buffer of 58 ms; the buffer written first after a
# resume ends about when it is written, so its audio starts up to 58 ms before
# the press.
# Usage: bench/pause_latency.sh [ROUNDS=10]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
press=${PRESS:-signal}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet lameencshim >/dev/null
source tests/e2e/lib.sh build/bench/bin
E2E_PACED=1 e2e_start_pulse 997
[ "$press" = key ] && e2e_start_x

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" 176400 60
win=
if [ "$press" = key ]; then
    win=$(xdotool search --onlyvisible --name '^Morvane Quillet Recorder$' | head -1)
    xdotool windowfocus --sync "$win"
fi

/usr/bin/python3 - "$E2E_APP/rec.wav" "$pid" "$rounds" "$press" "$win" <<'PY'
import os, signal, statistics, subprocess, sys, time

wav, pid, rounds, press, win = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]

def size():
    return os.stat(wav).st_size

def do_press():
    started = time.monotonic()
    if press == "key":
        subprocess.run(["xdotool", "key", "ctrl+p"], check=True)
    else:
        os.kill(pid, signal.SIGUSR1)
    return started

def watch(seconds):
    """Growths of rec.wav over the next seconds: (time, size) pairs."""
    growths, last, end = [], size(), time.monotonic() + seconds
    while time.monotonic() < end:
        now = size()
        if now != last:
            growths.append((time.monotonic(), now))
            last = now
        time.sleep(0.0005)
    return growths

pauses, pause_audio, resumes = [], [], []
for _ in range(rounds):
    watch(1.0)  # recording
    before = size()
    pressed = do_press()
    growths = watch(1.0)
    pauses.append(max(0.0, (growths[-1][0] - pressed) * 1000) if growths else 0.0)
    pause_audio.append((size() - before) / 176.4)
    pressed = do_press()
    growths = watch(1.0)
    if not growths:
        sys.exit("no audio within a second of the resume")
    resumes.append((growths[0][0] - pressed) * 1000)

def line(name, values):
    print("%-28s median %6.1f ms  min %6.1f  max %6.1f  (%d presses)"
          % (name, statistics.median(values), min(values), max(values), len(values)))

print("press: %s" % press)
line("resume: press to audio", resumes)
line("pause: press to last write", pauses)
line("pause: audio kept after", pause_audio)
PY
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_check_wav "$E2E_APP/rec.wav"
echo "rec.wav: $(soxi -D "$E2E_APP/rec.wav") s, the sine breaks $(e2e_sine_breaks "$E2E_APP/rec.wav" 997) times ($rounds pauses)"
