# The default window as a keyboard and screen-reader user meets it
# (status_bar.py reads it over AT-SPI): the status bar names the take's file
# and reads its size and length; a second copy's refused start says why in
# its box and keeps the cause in its status bar; Enter stops the first copy,
# whose focus the start put on the button.
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export QT_ACCESSIBILITY=1
wav="$E2E_APP/rec.wav"

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
first=$!
e2e_watch "$first" "$E2E_WORK/stderr.txt"
e2e_wait_for_size "$wav" 100000 30
"$E2E_APP/quillet" >"$E2E_WORK/second.log" 2>&1 &
second=$!
/usr/bin/python3 "$(dirname "$0")/status_bar.py" "$first" "$second" "$wav" || fail "see above"
kill -TERM "$second"
e2e_wait_exit "$second" 20
[ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/second.log" >&2; fail "the second copy: exit status $E2E_STATUS, expected 4"; }

e2e_watch "$first" "$E2E_WORK/stderr.txt"
WIN=$(xdotool search --all --onlyvisible --pid "$first" --name '^Morvane Quillet Recorder$' | head -1)
xdotool windowfocus --sync "$WIN"
xdotool key Return
e2e_wait_exit "$first" 60
e2e_expect_recording_kept "$E2E_APP" "the first copy, stopped by Enter"
[ ! -s "$E2E_WORK/stderr.txt" ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "the first copy printed on standard error"; }
echo "Enter stopped the first copy: $(soxi -D "$wav") s kept"
