#!/usr/bin/env bash
# Time from the stop to the end of the program, beside the conversion that the
# stop ran before the MP3 was encoded while recording, for recordings of several
# lengths; and the CPU the encoding costs per minute of audio.
#
# Each recording takes music-like audio (sox: a chord over pink noise) from a
# raw file through the ALSA `file` plugin (slave `null`, which paces it at real
# time here), with the private sound server's mixer control. Once rec.wav holds
# the length, SIGTERM stops the program as closing its window would; the time to
# its exit is the stop. The same rec.wav then goes through `quillet wav2mp3` (the
# conversion that the stop ran before, on one thread: the MP3 encoded while
# recording is that one), and the two MP3 files are compared byte for byte. The encoder thread's CPU is read from /proc just before the stop.
#
# Usage: bench/stop_time.sh [MINUTES="1 5 30"]   (builds build/bench first; takes
# the sum of the lengths plus a few minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
lengths=${1:-1 5 30}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet lameencshim >/dev/null
source tests/e2e/lib.sh build/bench/bin
e2e_start_pulse 1000
e2e_start_x

longest=0
for minutes in $lengths; do [ "$minutes" -gt "$longest" ] && longest=$minutes; done
music="$E2E_WORK/music.raw"
sox -n -r 44100 -c 2 -b 16 -t raw "$music" synth $((longest * 60 + 30)) pinknoise sine 220 sine 330 sine 440 \
    remix 1,2v0.3,3v0.3 1,4v0.3,2v0.3 vol 0.5
cat >"$E2E_WORK/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm "null"
  file "/dev/null"
  infile "$music"
  format "raw"
}
ctl.!default {
  type pulse
}
CONF
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$E2E_WORK/asound.conf"

# CPU seconds (user + system) of one thread of a process, found by its name.
thread_cpu() {
    local task ticks
    ticks=$(getconf CLK_TCK)
    for task in /proc/"$1"/task/*; do
        if [ "$(cat "$task/comm")" = "$2" ]; then
            awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.3f\n", ($12 + $13) / t }' "$task/stat"
            return
        fi
    done
    echo 0
}
process_cpu() {
    awk -v t="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.3f\n", ($12 + $13) / t }' "/proc/$1/stat"
}

# Stops the recording of PID by METHOD (signal, click or enter); sets start.
stop_by() {
    local window
    if [ "$1" = signal ]; then
        start=$(e2e_milliseconds)
        kill -TERM "$2"
        return
    fi
    window=$(xdotool search --onlyvisible --name '^Morvane Quillet Recorder$' | head -1)
    xdotool windowfocus --sync "$window"
    # Timed from the event that presses the button: a click acts on the
    # release, Enter on the key's press (xdotool's own pauses between press and
    # release fall outside).
    if [ "$1" = click ]; then
        xdotool mousemove --window "$window" "${E2E_RECORD_BUTTON[@]}"
        xdotool mousedown 1
        start=$(e2e_milliseconds)
        xdotool mouseup 1
    else
        e2e_focus_button "$window" "${E2E_RECORD_BUTTON[@]}"
        start=$(e2e_milliseconds)
        xdotool keydown Return
        xdotool keyup Return
    fi
}

printf '%-8s %-6s %12s %14s %10s %16s %16s  %s\n' length stop "stop->end" "wav2mp3 wall" "cpu" "encoder cpu/min" "process cpu/min" "MP3 files"
for minutes in $lengths; do
  for method in ${STOPS:-signal click enter}; do
    rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3" "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    trap 'kill -KILL "$pid" 2>/dev/null; e2e_cleanup' EXIT
    e2e_wait_for_size "$E2E_APP/rec.wav" $((46 + minutes * 60 * 176400 - 1)) $((minutes * 60 + 60))
    encoder_cpu=$(thread_cpu "$pid" quillet-mp3)
    cpu=$(process_cpu "$pid")
    stop_by "$method" "$pid"
    wait "$pid" || fail "quillet exited with $? after $minutes min, stopped by $method"
    stop_ms=$(($(e2e_milliseconds) - start))
    audio_min=$(soxi -D "$E2E_APP/rec.wav" | awk '{ print $1 / 60 }')

    cp "$E2E_APP/rec.wav" "$E2E_APP/tempr.wav"
    TIMEFORMAT='%R %U %S'
    read -r c_wall c_user c_sys < <({ time QUILLET_THREADS=1 "$E2E_APP/quillet" wav2mp3 >/dev/null 2>&1; } 2>&1)
    same=differ
    cmp -s "$E2E_APP/temprecord.mp3" "$E2E_APP/tempr.mp3" && same=identical
    printf '%-8s %-6s %9d ms %11.2f s %8.2f s %14.3f s %14.3f s  %s\n' "$minutes min" "$method" "$stop_ms" "$c_wall" \
        "$(echo "$c_user + $c_sys" | bc -l)" "$(echo "$encoder_cpu / $audio_min" | bc -l)" \
        "$(echo "$cpu / $audio_min" | bc -l)" "$same"
  done
done
