#!/usr/bin/env bash
# How often rec.wav grows while the program records a sound server's real-time
# test source: median and 90th percentile of the intervals between growths
# over SECONDS of recording (the file is sampled every 2 ms), and the CPU the
# capture thread (and the whole program) spends per minute of audio over the
# same time, from /proc. PipeWire's graph runs at RATE (the program records
# 44.1 kHz, the server converting); without a RATE, one line for 44.1 kHz and
# one for the 48 kHz desktops run at. PulseAudio's test server runs at
# 44.1 kHz only, its source the monitor of a null sink that a player feeds at
# real time with 10 ms of latency, as a sound card's source delivers in short
# fragments (the server's own sine player feeds it in 23 ms blocks, which no
# capture period can split).
# With BASELINE_BIN set to another build's bin folder, that build records the
# same source at the same time from its own folder: one line for each.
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
if [ "$QUILLET_SOUND_SERVER" = pulseaudio ]; then
    sox -D -n -t raw -r 44100 -c 2 -b 16 -e signed-integer - synth 3600 sine 997.3 vol 0.5 |
        pacat --raw --device=nullsink --rate=44100 --channels=2 --format=s16le --latency-msec=10 &
    pactl set-default-source nullsink.monitor
    e2e_until 'pactl list short sink-inputs | grep -q protocol-native'
fi
if [ "$rate" != 44100 ]; then
    pw-metadata -n settings 0 clock.force-rate "$rate" >/dev/null 2>&1 || true
fi
"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
watched=("this build" "$pid" "$E2E_APP/rec.wav")
if [ -n "${BASELINE_BIN:-}" ]; then
    e2e_copy_app "$E2E_WORK/baseline"
    cp "$BASELINE_BIN/quillet" "$E2E_WORK/baseline/"
    "$E2E_WORK/baseline/quillet" >"$E2E_WORK/baseline.log" 2>&1 &
    bpid=$!
    watched+=("baseline" "$bpid" "$E2E_WORK/baseline/rec.wav")
    e2e_wait_for_size "$E2E_WORK/baseline/rec.wav" 200000 30
fi
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" 200000 30
python3 - "$seconds" "$rate" "${watched[@]}" <<'PY'
import os, sys, time
seconds, rate = float(sys.argv[1]), sys.argv[2]
runs = [sys.argv[i:i + 3] for i in range(3, len(sys.argv), 3)]
ticks = os.sysconf("SC_CLK_TCK")

def cpu(path):  # user + system seconds of a process, in clock ticks
    fields = open(path).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

def thread_cpu(path):  # seconds a thread ran, to the nanosecond
    return int(open(path).read().split()[0]) / 1e9

# The capture thread is named; in a build from before it was, it is the
# thread with the program's own name, besides the main thread, that sleeps
# and wakes most often.
def capture_thread(pid):
    tasks = []
    for tid in os.listdir("/proc/%s/task" % pid):
        name = open("/proc/%s/task/%s/comm" % (pid, tid)).read().strip()
        tasks.append((name, tid))
    named = [tid for name, tid in tasks if name == "quillet-capture"]
    if named:
        return named[0]
    others = [tid for name, tid in tasks if name == "quillet" and tid != pid]
    def wakes(tid):
        for line in open("/proc/%s/task/%s/status" % (pid, tid)):
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
    return max(others, key=wakes)

state = []
for name, pid, path in runs:
    tid = capture_thread(pid)
    state.append({"last": os.stat(path).st_size, "first": os.stat(path).st_size, "times": [],
                  "thread": "/proc/%s/task/%s/schedstat" % (pid, tid), "process": "/proc/%s/stat" % pid})
for s in state:
    s["thread0"], s["process0"] = thread_cpu(s["thread"]), cpu(s["process"])
end = time.monotonic() + seconds
while time.monotonic() < end:
    for s, (_, _, path) in zip(state, runs):
        size = os.stat(path).st_size
        if size != s["last"]:
            s["times"].append(time.monotonic())
            s["last"] = size
    time.sleep(0.002)
for s, (name, _, _) in zip(state, runs):
    gaps = sorted((b - a) * 1000 for a, b in zip(s["times"], s["times"][1:]))
    minutes = (s["last"] - s["first"]) / 176400 / 60
    print("%s at %s Hz, %s: growths %d  interval median %.1f ms  p90 %.1f ms  max %.1f ms  "
          "cpu per min of audio: capture thread %.3f s, program %.3f s" %
          (os.environ["QUILLET_SOUND_SERVER"], rate, name, len(s["times"]), gaps[len(gaps) // 2],
           gaps[int(len(gaps) * 0.9)], gaps[-1], (thread_cpu(s["thread"]) - s["thread0"]) / minutes,
           (cpu(s["process"]) - s["process0"]) / minutes))
PY
kill -TERM "$pid" ${bpid:-}
e2e_wait_exit "$pid" 30
[ -z "${bpid:-}" ] || e2e_wait_exit "$bpid" 30
