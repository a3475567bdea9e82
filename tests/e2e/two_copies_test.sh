# Two copies of the program in one folder: the second cannot start a
# recording into the rec.wav the first is writing, nor into another WAV
# (its take would convert into the same temprecord.mp3); it says so (and
# why, on standard error), and the first copy's recording is kept whole.
# The buttons are clicked where the accessibility tree places them (the test
# runs in a session bus of its own).
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

visible_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
wav="$E2E_APP/rec.wav"

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
first=$!
e2e_wait_for_size "$wav" 200000 30
"$E2E_APP/quillet" >"$E2E_WORK/second.log" 2>&1 &
second=$!
before=$(stat -c %s "$wav")
# Two main windows, and the second one's box once its countdown has run out.
for _ in $(seq 200); do [ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] && break; sleep 0.1; done
[ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] || fail "the second copy showed no box"
[ "$(stat -c %s "$wav")" -gt "$before" ] || fail "rec.wav stopped growing or shrank when the second copy started"
grep -qxF "quillet: Could not init the encoder: another copy of the program is recording into $wav" "$E2E_WORK/second.log" ||
    { cat "$E2E_WORK/second.log" >&2; fail "the second copy did not say why it was refused"; }
kill -TERM "$second"
e2e_wait_exit "$second" 10
[ ! -e "$E2E_APP/temprecord.mp3" ] || fail "the second copy converted a recording it did not make"

# A second copy with every control, its output another WAV chosen with "...":
# refused when its countdown ends, before it makes any file.
"$E2E_APP/quillet" --all-controls >"$E2E_WORK/third.log" 2>&1 &
third=$!
win=$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$third" --name '^Morvane Quillet Recorder$' | head -1) ||
    fail "the copy with every control showed no window"
# Over the first copy's window, which lies at the same place.
xdotool windowraise "$win"
xdotool windowfocus --sync "$win"
e2e_click "$third" 'push button' 'Browse for the output file'
dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Save As$' | head -1) || fail "no file dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 10 "$E2E_APP/other"
xdotool key Return
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Save As$' >/dev/null 2>&1 || break; sleep 0.1; done
e2e_click "$third" "${E2E_RECORD_BUTTON[@]}"
for _ in $(seq 200); do [ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] && break; sleep 0.1; done
[ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] || fail "the copy recording another WAV showed no box"
grep -qxF "quillet: Could not init the encoder: another copy of the program is recording into $E2E_APP/temprecord.mp3" "$E2E_WORK/third.log" ||
    { cat "$E2E_WORK/third.log" >&2; fail "the copy recording another WAV did not say why it was refused"; }
kill -TERM "$third"
e2e_wait_exit "$third" 10
[ ! -e "$E2E_APP/other.wav" ] || fail "the refused copy made other.wav"
[ ! -e "$E2E_APP/temprecord.mp3" ] || fail "the refused copy converted a recording"

kill -TERM "$first"
e2e_wait_exit "$first" 60
e2e_expect_recording_kept "$E2E_APP" "the first copy"
frequency=$(e2e_dominant_frequency "$wav")
[ "$frequency" -gt 980 ] && [ "$frequency" -lt 1020 ] || fail "the start of rec.wav holds $frequency Hz, not the first copy's tone"
echo "two copies: the second was refused, so was a third recording other.wav; the first kept $(soxi -D "$wav") s"
