# `quillet --all-controls` as a keyboard and screen-reader user meets it: the
# accessibility tree read over AT-SPI names every control, Tab visits them in
# order, the rate box edits with the usual keys, the file dialog asks before
# it replaces a file, the chooser opens on the rate just picked, and the
# countdown waits for Record (accessibility.py drives and checks all this).
# Then the take goes into the file the dialog replaced, at the rate picked.
# The test runs in a session bus of its own, which ends with it and takes
# the accessibility bus with it.
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x
# Qt offers its tree only when the accessibility bus is up or this is set.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1

existing="$E2E_WORK/takes/old take.wav"
mkdir -p "$E2E_WORK/takes"
e2e_tone "$existing" 30 440
old_sum=$(md5sum <"$existing")

"$E2E_APP/quillet" --all-controls >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
PID=$!
e2e_watch "$PID" "$E2E_WORK/stderr.txt"
/usr/bin/python3 "$(dirname "$0")/accessibility.py" "$existing" || { kill "$PID"; fail "see above"; }
[ "$(md5sum <"$existing")" = "$old_sum" ] || fail "the chosen file changed before the recording started"

# The countdown has started: the recording replaces the old take.
for _ in $(seq 300); do
    [ "$(md5sum <"$existing")" != "$old_sum" ] && break
    e2e_check_alive "the recording to start"
    sleep 0.1
done
e2e_wait_for_size "$existing" 100000 30
WIN=$(xdotool search --onlyvisible --name '^Morvane Quillet Recorder$' | head -1)
xdotool windowfocus --sync "$WIN"
xdotool key Return  # the focused Record button stops
e2e_wait_exit "$PID" 60
[ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS"; }
[ "$(soxi -r "$existing")" = 22050 ] || fail "the take is at $(soxi -r "$existing") Hz, not the 22050 picked"
seconds=$(soxi -D "$existing")
[ "$(echo "$seconds < 20" | bc -l)" = 1 ] || fail "the take holds $seconds s: the old file was not replaced"
e2e_decoders_agree "$existing"
echo "the take replaced the old file: $seconds s at 22050 Hz"
