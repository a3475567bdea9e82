# A take paused and resumed is one continuous take: nothing is written while
# it is paused, and rec.wav and temprecord.mp3 hold exactly the audio before
# and after, the paced sine unbroken but at the one edge. Paused and resumed
# by SIGUSR1 without a display, by Ctrl+P in the usual layout, and by the
# Pause button (real clicks) under --all-controls, where the meters show the
# input before the take and the volume slider moves the level they show.
# A paused take killed with SIGKILL reads to its last block. A screen reader
# finds the Pause button by its name, right after Record in the Tab order, and
# the status bar's "Paused" (the test runs in a session bus of its own).
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
E2E_PACED=1 e2e_start_pulse 997
wav="$E2E_APP/rec.wav"
second=176400  # bytes of a second of 44100 Hz stereo

# Frames (of the whole file) where the first channel leaves the recurrence of
# the 997 Hz sine, from 0.1 s on (the lib's e2e_sine_breaks, with places).
sine_break_frames() {
    sox -D "$1" -t s16 -c 1 - remix 1 trim 0.1 | od -An -v -td2 -w2 |
        awk -v r="$(soxi -r "$1")" '
            BEGIN { k = 2 * cos(2 * 3.14159265358979 * 997 / r); n = 0 }
            { x = $1 + 0
              if (n >= 2 && (x - (k * a - b) > 4 || k * a - b - x > 4)) print n + r / 10
              b = a; a = x; n++ }'
}

# Waits for the edge named by LOG ("paused" or "resumed") in the event log,
# the Nth of its kind.
wait_for_edge() {
    for _ in $(seq 300); do
        [ "$(grep -c "Recording $1 at .* of the take" "$E2E_WORK/syslog.txt" 2>/dev/null)" -ge "$2" ] && return 0
        e2e_check_alive "the recording to be $1"
        sleep 0.1
    done
    fail "the recording was not $1"
}

# While paused for SECONDS, rec.wav neither grows nor changes: prints its size.
hold_pause() {
    local size
    size=$(stat -c %s "$wav")
    sleep "$1"  # the pause itself
    [ "$(stat -c %s "$wav")" -eq "$size" ] || fail "rec.wav grew from $size to $(stat -c %s "$wav") bytes while paused"
    echo "$size"
}

# The take that ended (E2E_STATUS): status 0, a valid WAV and the MP3 of its
# exact length, BEFORE and AFTER seconds around the pause whose edge lies at
# byte PAUSED_SIZE, the sine broken only there, nothing logged as lost.
check_take() {
    local what=$1 paused_size=$2 before=$3 after=$4 frames edge breaks
    e2e_expect_recording_kept "$E2E_APP" "$what"
    frames=$(soxi -s "$wav")
    edge=$(((paused_size - 46) / 4))
    [ "$edge" -ge $((before * 44100)) ] || fail "$what: $edge frames before the pause, not $before s"
    [ $((frames - edge)) -ge $((after * 44100)) ] || fail "$what: $((frames - edge)) frames after the pause, not $after s"
    # The program was stopped as soon as the part after the pause had its
    # length: no more than the time it takes a signal or click to arrive.
    [ $((frames - edge)) -le $(((after + 1) * 44100)) ] || fail "$what: $((frames - edge)) frames after the pause, more than $after s"
    breaks=$(sine_break_frames "$wav")
    [ -n "$breaks" ] || fail "$what: the sine runs on unbroken over the pause: the paused input was written"
    for frame in $breaks; do
        [ "$frame" -ge $((edge - 1)) ] && [ "$frame" -le $((edge + 2)) ] ||
            fail "$what: the sine breaks at frame $frame, not only at the pause edge (frame $edge)"
    done
    ! grep -Ei 'lost|gap|stall|interrupt|overrun' "$E2E_WORK/syslog.txt" ||
        fail "$what: the event log reports a loss"
    echo "$what: $edge frames, a pause, $((frames - edge)) frames; one edge in the sine; MP3 of $frames frames"
}

# 1. No display: SIGUSR1 pauses and resumes, SIGTERM stops.
e2e_run_logged
e2e_watch "$E2E_PID" "$E2E_WORK/out.log"
e2e_wait_for_size "$wav" $((46 + 3 * second)) 60
kill -USR1 "$E2E_PID"
wait_for_edge paused 1
paused_size=$(hold_pause 2)
kill -USR1 "$E2E_PID"
wait_for_edge resumed 1
e2e_wait_for_size "$wav" $((paused_size + 3 * second)) 30
kill -TERM "$E2E_PID"
e2e_wait_exit "$E2E_PID" 60
check_take "SIGUSR1, SIGTERM" "$paused_size" 3 3

# 2. Paused, then killed: the take reads to its last block.
rm -f "$wav" "$E2E_APP/temprecord.mp3" "$E2E_WORK/syslog.txt"
e2e_run_logged
e2e_watch "$E2E_PID" "$E2E_WORK/out.log"
e2e_wait_for_size "$wav" $((46 + second)) 60
kill -USR1 "$E2E_PID"
wait_for_edge paused 1
paused_size=$(stat -c %s "$wav")
kill -KILL "$E2E_PID"
wait "$E2E_PID" 2>/dev/null || true
E2E_WATCHED=
e2e_check_wav "$wav"
[ "$(stat -c %s "$wav")" -eq "$paused_size" ] || fail "rec.wav changed after the pause"
echo "kill -9 while paused: rec.wav reads whole, $(soxi -s "$wav") frames"
rm -f "$wav" "$wav.recording" "$E2E_APP/temprecord.mp3.part" "$E2E_WORK/syslog.txt"

# SIGUSR1 ignored at the start (as a script may start it) stays ignored: it
# neither pauses the take nor ends the program. The TERM sent after it
# reaches the program after it would have.
QUILLET_TEST_SYSLOG="$E2E_WORK/syslog.txt" LD_PRELOAD="$QUILLET_SYSLOG_CAPTURE" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    env --ignore-signal=USR1 "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
E2E_PID=$!
e2e_watch "$E2E_PID" "$E2E_WORK/out.log"
e2e_wait_for_size "$wav" $((46 + second)) 60
kill -USR1 "$E2E_PID"
kill -TERM "$E2E_PID"
e2e_wait_exit "$E2E_PID" 60
e2e_expect_recording_kept "$E2E_APP" "SIGUSR1 ignored at the start"
! grep -q "Recording paused" "$E2E_WORK/syslog.txt" || fail "a SIGUSR1 ignored at the start paused the take"
[ "$(e2e_sine_breaks "$wav" 997)" -eq 0 ] || fail "the take with SIGUSR1 ignored breaks"
echo "SIGUSR1 ignored at the start: the take ran on unpaused"
rm -f "$wav" "$E2E_APP/temprecord.mp3" "$E2E_WORK/syslog.txt"

# 3. The usual layout on a display: Ctrl+P pauses and resumes. (The
#    buttons are clicked where the accessibility tree places them.)
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
e2e_run_logged
e2e_watch "$E2E_PID" "$E2E_WORK/out.log"
WIN=$(timeout 30 xdotool search --sync --onlyvisible --name '^Morvane Quillet Recorder$' | head -1) ||
    fail "no window"
e2e_wait_for_size "$wav" $((46 + second)) 60
xdotool windowfocus --sync "$WIN"
xdotool key ctrl+p
wait_for_edge paused 1
paused_size=$(hold_pause 1)
xdotool key ctrl+p
wait_for_edge resumed 1
e2e_wait_for_size "$wav" $((paused_size + second)) 30
e2e_click "$E2E_PID" "${E2E_RECORD_BUTTON[@]}"
e2e_wait_exit "$E2E_PID" 60
check_take "Ctrl+P" "$paused_size" 1 1
rm -f "$wav" "$E2E_APP/temprecord.mp3" "$E2E_WORK/syslog.txt"

# 4. --all-controls: the meters show the input before Record, and the
#    slider moves their level; nothing is written. Then Record, Pause,
#    Resume and Stop by clicks.
# Pixels of the left meter's bar in its middle row, as the screen shows it
# (meter: its place, from e2e_extents): those of a colour (the background
# is grey).
bar_width() {
    local x y width height
    read -r x y width height <<<"$meter"
    ffmpeg -v error -nostdin -f x11grab -video_size "${width}x1" -i "$DISPLAY+$x,$((y + height / 2))" -frames:v 1 \
        -f rawvideo -pix_fmt rgb24 - 2>"$E2E_WORK/grab.err" | od -An -v -tu1 -w3 |
        awk '{ max = $1; min = $1; for (i = 2; i <= 3; i++) { if ($i > max) max = $i; if ($i < min) min = $i }
               if (max - min > 60) n++ } END { print n + 0 }'
    [ ! -s "$E2E_WORK/grab.err" ] || { cat "$E2E_WORK/grab.err" >&2; fail "ffmpeg could not read the screen"; }
}
# Waits until the bar's width satisfies the awk condition COND on w.
wait_for_bar() {
    local width=0
    for _ in $(seq 200); do
        width=$(bar_width)
        [ "$(awk -v w="$width" "BEGIN { print ($1) ? 1 : 0 }")" = 1 ] && { echo "$width"; return 0; }
        e2e_check_alive "the meter to show $1"
        sleep 0.1
    done
    fail "the meter's bar is $width pixels wide, not $1"
}
e2e_run_logged --all-controls
e2e_watch "$E2E_PID" "$E2E_WORK/out.log"
WIN=$(timeout 30 xdotool search --sync --onlyvisible --name '^Morvane Quillet Recorder$' | head -1) ||
    fail "no window"
meter=$(e2e_extents "$E2E_PID" '' 'Left channel level') || fail "no left meter in the tree"
loud=$(wait_for_bar "w > 20")
xdotool windowfocus --sync "$WIN"
# The volume slider's right end, where its handle stands at 100 %.
slider=$(e2e_extents "$E2E_PID" slider 'Volume:') || fail "no volume slider in the tree"
read -r x y width height <<<"$slider"
e2e_click_at $((x + width - 3)) $((y + height / 2))
for _ in $(seq 20); do xdotool key Page_Down; done
quiet=$(wait_for_bar "w < $loud * 2 / 3 && w > 0")
[ ! -e "$wav" ] || fail "rec.wav was written before Record"
echo "before Record: the meter shows $loud pixels, $quiet after the slider was moved down; nothing written"
e2e_click "$E2E_PID" "${E2E_RECORD_BUTTON[@]}"
e2e_click "$E2E_PID" "${E2E_RECORD_BUTTON[@]}"
e2e_wait_for_size "$wav" $((46 + 3 * second)) 60
# As a screen reader meets it: Tab from Record lands on the button named
# Pause; once pressed it reads Resume and the status bar says Paused.
e2e_focus_button "$E2E_PID" "${E2E_RECORD_BUTTON[@]}"
PYTHONPATH="$(dirname "$0")" /usr/bin/python3 - "$E2E_PID" <<'PY' || fail "see above"
import sys
import pyatspi
from atspi_lib import application, fail, key, until, walk

pid = int(sys.argv[1])

def find(name, role=None):
    return next((a for a in walk(application(pid)) if a.name == name and (role is None or a.getRole() == role)
                 and a.getState().contains(pyatspi.STATE_SHOWING)), None)

def focused():
    found = [a for a in walk(application(pid)) if a.getState().contains(pyatspi.STATE_FOCUSED)]
    return found[-1].name if found else None

until(lambda: focused() == "Stop recording", "the focus on the Stop recording button")
button = until(lambda: find("Pause", pyatspi.ROLE_PUSH_BUTTON), "a push button named Pause")
if not button.getState().contains(pyatspi.STATE_FOCUSABLE):
    fail("the Pause button cannot take the focus")
key("Tab")
until(lambda: focused() == "Pause", lambda: "Tab from Stop recording to reach Pause (the focus is on %r)" % focused())
key("space")
until(lambda: find("Resume", pyatspi.ROLE_PUSH_BUTTON), "the button to read Resume")
until(lambda: find("Paused"), "the status bar to say Paused")
print("screen reader: Pause named and after Record in the Tab order; Resume and Paused once pressed")
PY
wait_for_edge paused 1
paused_size=$(hold_pause 2)
e2e_click "$E2E_PID" 'push button' 'Pause|Resume'
wait_for_edge resumed 1
e2e_wait_for_size "$wav" $((paused_size + 3 * second)) 30
e2e_click "$E2E_PID" "${E2E_RECORD_BUTTON[@]}"
e2e_wait_exit "$E2E_PID" 60
check_take "Pause button" "$paused_size" 3 3
