#!/usr/bin/env bash
# What a recording costs, side by side in one run:
#  1. CPU (user + system seconds per minute of audio) and peak memory of the
#     program recording SECONDS of the paced sine source, and of arecord
#     recording the same source to a WAV file.
#  2. Time from start to the mapped window and idle peak memory, against a
#     minimal Qt Widgets window (both under Xvfb), median of RUNS starts.
#  With BASELINE_BIN set to another build's bin folder, that build records the
#  same source at the same time from its own folder (a before/after figure);
#  RECORD_ONLY=1 stops after the recording figures. With PAUSED=1 a third copy
#  records the same source from its own folder and is paused (SIGUSR1) once its
#  take has begun: CPU per minute while paused beside the recording copy over
#  the same minutes.
# Usage: bench/record_cost.sh [SECONDS=60] [RUNS=5]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-5}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet minimal_window >/dev/null
source tests/e2e/lib.sh build/bench/bin
cp build/bench/bin/minimal_window "$E2E_APP/"
e2e_start_pulse 1000

# CPU seconds (user + system) and peak resident KiB of a running process, from /proc.
usage() {
    local ticks
    ticks=$(getconf CLK_TCK)
    awk -v t="$ticks" '{printf "%.3f ", ($14 + $15) / t}' "/proc/$1/stat"
    awk '/VmHWM/ {print $2}' "/proc/$1/status"
}

# Both record the same source at once; each is measured just before it is
# stopped, so the program's MP3 conversion at the stop is not counted.
"$E2E_APP/quillet" >/dev/null 2>&1 &
qpid=$!
bpid=
if [ -n "${BASELINE_BIN:-}" ]; then
    e2e_copy_app "$E2E_WORK/baseline"
    cp "$BASELINE_BIN/quillet" "$E2E_WORK/baseline/"
    "$E2E_WORK/baseline/quillet" >/dev/null 2>&1 &
    bpid=$!
fi
ppid_=
if [ -n "${PAUSED:-}" ]; then
    e2e_copy_app "$E2E_WORK/paused"
    "$E2E_WORK/paused/quillet" >/dev/null 2>&1 &
    ppid_=$!
fi
arecord -q -D default -f S16_LE -r 44100 -c 2 "$E2E_WORK/arecord.wav" &
apid=$!
if [ -n "$ppid_" ]; then
    e2e_wait_for_size "$E2E_WORK/paused/rec.wav" 46 30
    kill -USR1 $ppid_
    e2e_wait_for_size "$E2E_APP/rec.wav" 46 30
    read -r p_cpu0 _ < <(usage $ppid_)
    read -r q_cpu0 _ < <(usage $qpid)
    window_start=$(e2e_milliseconds)
fi
sleep $((seconds + 5))   # the program counts down 5 s before it records
read -r q_cpu q_mem < <(usage $qpid)
read -r a_cpu a_mem < <(usage $apid)
[ -n "$bpid" ] && read -r b_cpu b_mem < <(usage $bpid)
[ -n "$ppid_" ] && read -r p_cpu p_mem < <(usage $ppid_) && window_ms=$(($(e2e_milliseconds) - window_start))
kill -TERM $qpid $apid $bpid $ppid_
wait $qpid $apid $bpid $ppid_ || true
q_audio=$(soxi -D "$E2E_APP/rec.wav")
a_audio=$(soxi -D "$E2E_WORK/arecord.wav")
report() {  # name, cpu seconds, audio seconds, running seconds, peak KiB
    printf 'recording   %-8s cpu %6.3f s per min of audio  (%.2f%% of one core)  peak %6d KiB\n' "$1" \
        "$(echo "$2 * 60 / $3" | bc -l)" "$(echo "$2 * 100 / $4" | bc -l)" "$5"
}
report quillet "$q_cpu" "$q_audio" $((seconds + 5)) "$q_mem"
report arecord "$a_cpu" "$a_audio" $((seconds + 5)) "$a_mem"
if [ -n "$bpid" ]; then
    report baseline "$b_cpu" "$(soxi -D "$E2E_WORK/baseline/rec.wav")" $((seconds + 5)) "$b_mem"
    printf 'quillet / baseline cpu ratio %.3f\n' "$(echo "$q_cpu / $b_cpu" | bc -l)"
fi
if [ -n "$ppid_" ]; then
    paused_audio=$(soxi -D "$E2E_WORK/paused/rec.wav")
    printf 'same %.1f s   recording cpu %6.3f s per min   paused cpu %6.3f s per min (%.2f s of audio in its take)  ratio %.3f  paused peak %6d KiB\n' \
        "$(echo "$window_ms / 1000" | bc -l)" \
        "$(echo "($q_cpu - $q_cpu0) * 60000 / $window_ms" | bc -l)" \
        "$(echo "($p_cpu - $p_cpu0) * 60000 / $window_ms" | bc -l)" "$paused_audio" \
        "$(echo "($p_cpu - $p_cpu0) / ($q_cpu - $q_cpu0)" | bc -l)" "$p_mem"
fi
[ -n "${RECORD_ONLY:-}" ] && exit 0

# Start-up: time until the window is mapped, under a real X server.
unset QT_QPA_PLATFORM
Xvfb :77 -noreset -screen 0 1024x768x24 >/dev/null 2>&1 &
xpid=$!
export DISPLAY=:77
sleep 1
startup() {  # program, window name -> "milliseconds peak_kib"
    local start end pid
    start=$(date +%s%N)
    "$1" >/dev/null 2>&1 &
    pid=$!
    xdotool search --sync --onlyvisible --name "$2" >/dev/null
    end=$(date +%s%N)
    kill -KILL $pid
    wait $pid 2>/dev/null || true
    echo $(((end - start) / 1000000))
}
idle_peak() {  # program, window name -> peak KiB after the window is up
    "$1" >/dev/null 2>&1 &
    local pid=$!
    xdotool search --sync --onlyvisible --name "$2" >/dev/null
    sleep 1
    awk '/VmHWM/ {print $2}' /proc/$pid/status
    kill -KILL $pid; wait $pid 2>/dev/null || true
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
q_ms=$(for _ in $(seq "$runs"); do startup "$E2E_APP/quillet" "Morvane Quillet Recorder"; rm -f "$E2E_APP/rec.wav"; done | median)
m_ms=$(for _ in $(seq "$runs"); do startup "$E2E_APP/minimal_window" "Minimal Qt Window"; done | median)
q_idle=$(idle_peak "$E2E_APP/quillet" "Morvane Quillet Recorder")
m_idle=$(idle_peak "$E2E_APP/minimal_window" "Minimal Qt Window")
kill $xpid
printf 'start-up    quillet %5d ms  minimal Qt window %5d ms  ratio %.2f\n' "$q_ms" "$m_ms" "$(echo "$q_ms / $m_ms" | bc -l)"
printf 'idle peak   quillet %6d KiB  minimal Qt window %6d KiB  ratio %.2f\n' "$q_idle" "$m_idle" "$(echo "$q_idle / $m_idle" | bc -l)"
