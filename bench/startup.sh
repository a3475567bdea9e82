#!/usr/bin/env bash
# Start to first paint: the program's window beside a minimal Qt Widgets window
# (bench/minimal_window), both under a private Xvfb with a plain black root and
# with the private sound server running, in alternating pairs. first_paint polls
# the X server every millisecond and prints the time the window was mapped and
# the time its first pixels were drawn. Then the idle peak memory of each, a
# second after its first paint.
# With BASELINE_BIN set to another build's bin folder, that build starts in the
# same rounds (a before/after figure).
# Usage: bench/startup.sh [PAIRS=9]   (builds build/bench first)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-9}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON >/dev/null
cmake --build build/bench --target quillet lameencshim minimal_window first_paint >/dev/null
watcher=$PWD/build/bench/bin/first_paint
source tests/e2e/lib.sh build/bench/bin
cp build/bench/bin/minimal_window "$E2E_APP/"
if [ -n "${BASELINE_BIN:-}" ]; then
    e2e_copy_app "$E2E_WORK/baseline"
    cp "$BASELINE_BIN/quillet" "$E2E_WORK/baseline/"
fi
e2e_start_pulse 1000

unset QT_QPA_PLATFORM
Xvfb -displayfd 3 -br -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_WORK/xvfb.display" \
    >"$E2E_WORK/xvfb.log" 2>&1 &
E2E_X_PID=$!
until [[ $(cat "$E2E_WORK/xvfb.display" 2>/dev/null) =~ ^[0-9]+$ ]]; do
    kill -0 $E2E_X_PID || fail "Xvfb did not start"
    sleep 0.1
done
export DISPLAY=":$(cat "$E2E_WORK/xvfb.display")"

# One start of PROGRAM (window TITLE): appends "mapped painted" to FILE.
start_once() {
    "$watcher" "$2" "$1" >>"$3" || fail "$1 painted no window"
    rm -f "$(dirname "$1")"/rec.wav
}
: >"$E2E_WORK/quillet.ms"; : >"$E2E_WORK/minimal.ms"; : >"$E2E_WORK/baseline.ms"
for pair in $(seq "$pairs"); do
    # Alternate which goes first, so a drift of the machine falls on both.
    if [ $((pair % 2)) = 1 ]; then
        start_once "$E2E_APP/quillet" "Morvane Quillet Recorder" "$E2E_WORK/quillet.ms"
        start_once "$E2E_APP/minimal_window" "Minimal Qt Window" "$E2E_WORK/minimal.ms"
    else
        start_once "$E2E_APP/minimal_window" "Minimal Qt Window" "$E2E_WORK/minimal.ms"
        start_once "$E2E_APP/quillet" "Morvane Quillet Recorder" "$E2E_WORK/quillet.ms"
    fi
    if [ -n "${BASELINE_BIN:-}" ]; then
        start_once "$E2E_WORK/baseline/quillet" "Morvane Quillet Recorder" "$E2E_WORK/baseline.ms"
    fi
done

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
column_median() { awk -v c="$2" '{print $c}' "$1" | median; }
idle_peak() {  # program, window title -> peak KiB a second after the first paint
    "$1" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "^$2\$" >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 1
    awk '/VmHWM/ {print $2}' "/proc/$pid/status"
    kill -KILL $pid
    wait $pid 2>/dev/null || true
    rm -f "$(dirname "$1")"/rec.wav
}

m_paint=$(column_median "$E2E_WORK/minimal.ms" 2)
printf 'load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %8s %10s %8s   (medians of %d, ms from the start)\n' start-up mapped painted ratio "$pairs"
for who in quillet minimal baseline; do
    [ -s "$E2E_WORK/$who.ms" ] || continue
    paint=$(column_median "$E2E_WORK/$who.ms" 2)
    printf '%-9s %8.1f %10.1f %8.2f\n' "$who" "$(column_median "$E2E_WORK/$who.ms" 1)" "$paint" \
        "$(echo "$paint / $m_paint" | bc -l)"
done
q_idle=$(idle_peak "$E2E_APP/quillet" "Morvane Quillet Recorder")
m_idle=$(idle_peak "$E2E_APP/minimal_window" "Minimal Qt Window")
printf 'idle peak quillet %d KiB  minimal Qt window %d KiB  ratio %.2f\n' "$q_idle" "$m_idle" \
    "$(echo "$q_idle / $m_idle" | bc -l)"
printf 'load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
