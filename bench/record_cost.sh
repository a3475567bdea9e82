#!/usr/bin/env bash
# What a recording costs, side by side in one run: CPU seconds (user + system)
# per minute of audio and peak memory of the program recording SECONDS of a
# paced sine source (a null sink that a sine plays into, consumed at real time,
# recorded from its monitor), its window shown on a private Xvfb, beside
# arecord to WAV, ffmpeg to WAV and ffmpeg to a 32 kbit/s MP3 recording the
# same source at the same time; then the program's CPU by thread.
# Each other recorder records a paced sine of its own (a null sink of its own):
# a sound server delivers a source to all its recorders at the smallest latency
# any of them asks for, so sharing one would make the program's sound library
# wake for ffmpeg's and arecord's short fragments (366 wakes a second against 30).
# With OFFSCREEN=1 the program runs without a display (no one sees its window).
# With BASELINE_BIN set to another build's bin folder, that build records the
# same source at the same time from its own folder (a before/after figure).
# With UNMAPPED=1 the recorders' windows are unmapped once their takes have
# begun (a minimized window, or one on another desktop).
# With PAUSED=1 another copy records the same source from its own folder and is
# paused (SIGUSR1) once its take has begun: its CPU per minute while paused
# beside the recording copy's over the same minutes.
# Besides CPU per minute of audio (start-up and countdown included), the
# program's CPU per minute over the time all recorders ran.
# Usage: bench/record_cost.sh [SECONDS=120]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet lameencshim >/dev/null
source tests/e2e/lib.sh build/bench/bin
E2E_PACED=1 e2e_start_pulse 1000
if [ -z "${OFFSCREEN:-}" ]; then
    e2e_start_x
else
    export QT_QPA_PLATFORM=offscreen
fi
ticks=$(getconf CLK_TCK)
# Makes a paced source for one recorder, fed by a sine of its own; prints its name.
own_source() {
    pactl load-module module-null-sink sink_name="$1" >/dev/null
    pactl load-module module-sine sink="$1" frequency=1000 >/dev/null
    echo "$1.monitor"
}

# CPU seconds of a process (or of one of its threads: /proc/PID/task/TID).
cpu_of() { awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f\n", ($12 + $13) / t }' "$1/stat"; }
# CPU seconds of one thread to the nanosecond (the scheduler's own count;
# the clock ticks of stat would round a thread's minute to 10 ms).
thread_cpu_of() { awk '{ printf "%.6f\n", $1 / 1e9 }' "$1/schedstat"; }
peak_of() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
# One line per thread of PID: "name cpu"; the main thread is the window's.
threads_of() {
    local task name
    for task in /proc/"$1"/task/*; do
        name=$(cat "$task/comm")
        [ "${task##*/}" = "$1" ] && name="window"
        echo "$name $(thread_cpu_of "$task")"
    done | awk '{ n[$1]++; key = n[$1] > 1 ? $1 "#" n[$1] : $1; print key, $2 }'
}

# Every recorder runs for the same time; each is measured just before it is
# stopped, so the program's work at the stop is not counted.
"$E2E_APP/quillet" >/dev/null 2>&1 &
qpid=$!
bpid=
if [ -n "${BASELINE_BIN:-}" ]; then
    e2e_copy_app "$E2E_WORK/baseline"
    cp "$BASELINE_BIN/quillet" "$E2E_WORK/baseline/"
    PULSE_SOURCE=$(own_source baseline) "$E2E_WORK/baseline/quillet" >/dev/null 2>&1 &
    bpid=$!
fi
ppid_=
if [ -n "${PAUSED:-}" ]; then
    e2e_copy_app "$E2E_WORK/paused"
    PULSE_SOURCE=$(own_source paused) "$E2E_WORK/paused/quillet" >/dev/null 2>&1 &
    ppid_=$!
fi
sleep 5   # the program counts down 5 s before it records
if [ -n "$ppid_" ]; then
    e2e_wait_for_size "$E2E_WORK/paused/rec.wav" 46 30
    kill -USR1 $ppid_
    e2e_wait_for_size "$E2E_APP/rec.wav" 46 30
    p_cpu0=$(cpu_of "/proc/$ppid_")
    q_cpu0=$(cpu_of "/proc/$qpid")
    window_start=$(e2e_milliseconds)
fi
# Unmaps a recorder's windows, as a window manager does when the window is
# minimized or its desktop left.
unmap_windows_of() {
    local win
    for win in $(xdotool search --pid "$1" --name '^Morvane Quillet Recorder$'); do
        xdotool windowunmap --sync "$win"
    done
}
# From here on the takes run: their CPU without the start-up and the countdown.
e2e_wait_for_size "$E2E_APP/rec.wav" 46 30
if [ -n "${UNMAPPED:-}" ]; then
    unmap_windows_of "$qpid"
    [ -n "$bpid" ] && unmap_windows_of "$bpid"
fi
take_q0=$(cpu_of "/proc/$qpid")
if [ -n "$bpid" ]; then
    e2e_wait_for_size "$E2E_WORK/baseline/rec.wav" 46 30
    take_b0=$(cpu_of "/proc/$bpid")
fi
take_start=$(e2e_milliseconds)
PULSE_SOURCE=$(own_source arecord) arecord -q -D default -f S16_LE -r 44100 -c 2 "$E2E_WORK/arecord.wav" &
apid=$!
PULSE_SOURCE=$(own_source ffmpeg_wav) ffmpeg -nostdin -loglevel error -f alsa -ac 2 -ar 44100 -i default \
    "$E2E_WORK/ffmpeg.wav" &
fwpid=$!
PULSE_SOURCE=$(own_source ffmpeg_mp3) ffmpeg -nostdin -loglevel error -f alsa -ac 2 -ar 44100 -i default \
    -c:a libmp3lame -b:a 32k \
    "$E2E_WORK/ffmpeg.mp3" &
fmpid=$!
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
sleep 1
recorders=$(pactl list short source-outputs | wc -l)
sources=$(pactl list short source-outputs | cut -f2 | sort -u | wc -l)
[ "$recorders" = "$sources" ] || echo "warning: $recorders recorders share $sources sources" >&2
sleep "$seconds"
declare -A cpu peak
for who in q:$qpid a:$apid fw:$fwpid fm:$fmpid ${bpid:+b:$bpid}; do
    cpu[${who%%:*}]=$(cpu_of "/proc/${who#*:}")
    peak[${who%%:*}]=$(peak_of "${who#*:}")
done
take_ms=$(($(e2e_milliseconds) - take_start))
threads_of $qpid >"$E2E_WORK/threads.txt"
if [ -n "$ppid_" ]; then
    window_ms=$(($(e2e_milliseconds) - window_start))
    p_cpu=$(cpu_of "/proc/$ppid_")
    p_peak=$(peak_of "$ppid_")
fi
[ -n "$bpid" ] && threads_of "$bpid" >"$E2E_WORK/baseline-threads.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
kill -TERM $qpid $apid $fwpid $fmpid $bpid $ppid_
wait $qpid $apid $fwpid $fmpid $bpid $ppid_ || true

# Audio seconds each recorded: the program's whole take (its countdown is not
# in it, but it ran 5 s before), the others' files.
q_audio=$(soxi -D "$E2E_APP/rec.wav")
per_min() { echo "$1 * 60 / $2" | bc -l; }
report() {  # name, cpu seconds, audio seconds, peak KiB
    printf '%-16s %7.3f s CPU per minute of audio  %6.1f s of audio  peak %6d KiB\n' "$1" \
        "$(per_min "$2" "$3")" "$3" "$4"
}
echo "load average while recording: $load_before -> $load_after ($(nproc) processors)"
report quillet "${cpu[q]}" "$q_audio" "${peak[q]}"
[ -n "$bpid" ] && report baseline "${cpu[b]}" "$(soxi -D "$E2E_WORK/baseline/rec.wav")" "${peak[b]}"
report arecord "${cpu[a]}" "$(soxi -D "$E2E_WORK/arecord.wav")" "${peak[a]}"
report "ffmpeg to WAV" "${cpu[fw]}" "$(soxi -D "$E2E_WORK/ffmpeg.wav")" "${peak[fw]}"
report "ffmpeg to MP3" "${cpu[fm]}" "$(soxi -D "$E2E_WORK/ffmpeg.mp3" 2>/dev/null)" "${peak[fm]}"
take_line() {  # name, CPU seconds at the end, at the take's start
    printf '%-16s %7.3f s CPU per minute over the last %.1f s (start-up and countdown left out)\n' \
        "$1" "$(echo "($2 - $3) * 60000 / $take_ms" | bc -l)" "$(echo "$take_ms / 1000" | bc -l)"
}
take_line "quillet's take" "${cpu[q]}" "$take_q0"
[ -n "$bpid" ] && take_line "baseline's take" "${cpu[b]}" "$take_b0"
by_thread() {  # file, audio seconds
    sort -k2 -rn "$1" | awk -v s="$2" '$2 > 0 { printf "  %-16s %7.3f s per minute of audio\n", $1, $2 * 60 / s }'
}
echo "quillet by thread:"
by_thread "$E2E_WORK/threads.txt" "$q_audio"
if [ -n "$bpid" ]; then
    echo "baseline by thread:"
    by_thread "$E2E_WORK/baseline-threads.txt" "$(soxi -D "$E2E_WORK/baseline/rec.wav")"
    printf 'quillet / baseline CPU ratio %.3f\n' "$(echo "${cpu[q]} / ${cpu[b]}" | bc -l)"
fi
if [ -n "$ppid_" ]; then
    printf 'same %.1f s: recording %6.3f s CPU per minute, paused %6.3f s per minute (%.2f s of audio in its take), ratio %.3f, paused peak %6d KiB\n' \
        "$(echo "$window_ms / 1000" | bc -l)" \
        "$(echo "(${cpu[q]} - $q_cpu0) * 60000 / $window_ms" | bc -l)" \
        "$(echo "($p_cpu - $p_cpu0) * 60000 / $window_ms" | bc -l)" \
        "$(soxi -D "$E2E_WORK/paused/rec.wav")" \
        "$(echo "($p_cpu - $p_cpu0) / (${cpu[q]} - $q_cpu0)" | bc -l)" "$p_peak"
fi
