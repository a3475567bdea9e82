# The stop tells where the MP3 went: in a notification where the session has
# a notification service (a stand-in here, support/notification_service.py),
# and as a line on standard error when that is a terminal. Without the
# service the stop is as before: no line, no wait, status 0. Each take is
# stopped by Enter in its window, as a user stops it.
if [ -z "${QUILLET_NOTIFY_SESSION:-}" ]; then
    exec env QUILLET_NOTIFY_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
support="$(cd "$(dirname "$0")/../support" && pwd)"
e2e_start_pulse 1000
e2e_start_x
wav="$E2E_APP/rec.wav"
mp3="$E2E_APP/temprecord.mp3"

# Starts COMMAND... in the background (its pid in PID), waits for a take of a
# second and a half, and presses Enter in the window (the start gave Stop the
# focus).
record_and_stop() {
    rm -f "$wav" "$mp3"
    "$@" &
    PID=$!
    e2e_watch "$PID" "$E2E_WORK/stderr.txt"
    e2e_wait_for_size "$wav" 264600 30
    local win=
    for _ in $(seq 100); do
        win=$(xdotool search --onlyvisible --name '^Morvane Quillet Recorder$' | head -1) || true
        [ -n "$win" ] && break
        sleep 0.1
    done
    xdotool windowfocus --sync "$win"
    xdotool key Return
    # Well inside the minute the program waits for an answer that never comes.
    e2e_wait_exit "$PID" 30
}

# Fails unless M:SS (the program's rounding of the take's length) lies within
# a second of what soxi reads from FILE.
expect_length() {
    local shown=$1 file=$2
    [[ $shown =~ ^([0-9]+):([0-9][0-9])$ ]] || fail "\"$shown\" is no length"
    awk -v shown=$((10#${BASH_REMATCH[1]} * 60 + 10#${BASH_REMATCH[2]})) -v real="$(soxi -D "$file")" \
        'BEGIN { exit !(shown - real < 1 && real - shown < 1) }' ||
        fail "the length shown, $shown, is not that of $file ($(soxi -D "$file") s)"
}

# 1. No notification service on the bus: the stop is as before.
record_and_stop "$E2E_APP/quillet" 2>"$E2E_WORK/stderr.txt"
e2e_expect_recording_kept "$E2E_APP" "without a notification service"
[ ! -s "$E2E_WORK/stderr.txt" ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "without a service the program printed on standard error"; }
echo "no notification service: status 0, nothing on standard error"

# 2. The service records the notification, and closes it at once: the program
#    waits for that answer, then ends.
/usr/bin/python3 "$support/notification_service.py" "$E2E_WORK/notifications.json" "$E2E_WORK/service.ready" \
    close >"$E2E_WORK/service.log" 2>&1 &
service=$!
e2e_until "test -e '$E2E_WORK/service.ready'" || { cat "$E2E_WORK/service.log" >&2; fail "the stand-in service did not start"; }
record_and_stop "$E2E_APP/quillet" 2>"$E2E_WORK/stderr.txt"
e2e_expect_recording_kept "$E2E_APP" "with a notification service"
[ ! -s "$E2E_WORK/stderr.txt" ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "the program printed on standard error"; }
shown=$(sed -n 's/.*"body": "temprecord.mp3 (\([0-9:]*\)) in .*/\1/p' "$E2E_WORK/notifications.json")
expect_length "$shown" "$mp3"
expected="{\"application\": \"Morvane Quillet Recorder\", \"summary\": \"Recording saved\", \"body\": \"temprecord.mp3 ($shown) in $E2E_APP\", \"actions\": [\"open-folder\", \"Open folder\"], \"hints\": [\"desktop-entry\"], \"timeout\": 60000}"
[ "$(cat "$E2E_WORK/notifications.json")" = "$expected" ] ||
    { echo "expected: $expected" >&2; cat "$E2E_WORK/notifications.json" >&2; fail "not the notification expected"; }
echo "notification: $(cat "$E2E_WORK/notifications.json")"

# 3. The user takes the notification's action: the folder is opened, through
#    the desktop's opener (xdg-open; a stand-in here that notes what it was
#    asked to open).
kill "$service"
wait "$service" 2>/dev/null || true
rm "$E2E_WORK/service.ready"
/usr/bin/python3 "$support/notification_service.py" "$E2E_WORK/notifications.json" "$E2E_WORK/service.ready" \
    open-folder >"$E2E_WORK/service.log" 2>&1 &
service=$!
e2e_until "test -e '$E2E_WORK/service.ready'" || { cat "$E2E_WORK/service.log" >&2; fail "the stand-in service did not start"; }
mkdir -p "$E2E_WORK/opener"
printf '#!/bin/sh\nenv >"%s"\nprintf "%%s\\n" "$*" >>"%s"\n' "$E2E_WORK/opener-env.txt" "$E2E_WORK/opened.txt" \
    >"$E2E_WORK/opener/xdg-open"
chmod +x "$E2E_WORK/opener/xdg-open"
PATH="$E2E_WORK/opener:$PATH" record_and_stop "$E2E_APP/quillet" 2>"$E2E_WORK/stderr.txt"
e2e_expect_recording_kept "$E2E_APP" "with the notification's action taken"
e2e_until "test -s '$E2E_WORK/opened.txt'" || fail "the action opened nothing"
grep -qxF "file://$E2E_APP" "$E2E_WORK/opened.txt" || { cat "$E2E_WORK/opened.txt" >&2; fail "the action did not open $E2E_APP"; }
echo "the notification's action opened $(cat "$E2E_WORK/opened.txt")"
# What the program set for Qt alone does not reach the file manager.
if grep -E '^QT_(QPA_PLATFORM|XCB_NO_MITSHM)=' "$E2E_WORK/opener-env.txt"; then
    fail "the folder's opener inherited the program's settings for Qt"
fi

# 4. Standard error a terminal: one line names the MP3 and the take's length.
kill "$service"
wait "$service" 2>/dev/null || true
record_and_stop script -qec "'$E2E_APP/quillet'" "$E2E_WORK/terminal.txt" >/dev/null 2>"$E2E_WORK/stderr.txt"
e2e_expect_recording_kept "$E2E_APP" "on a terminal"
line=$(tr -d '\r' <"$E2E_WORK/terminal.txt" | grep -F "quillet: saved $mp3 (") ||
    { cat -A "$E2E_WORK/terminal.txt" >&2; fail "no line \"quillet: saved $mp3 (M:SS)\" on the terminal"; }
# script(1) frames what the program printed with lines of its own.
[ "$(grep -v '^Script \(started\|done\) on ' "$E2E_WORK/terminal.txt" | tr -d '\r' | grep -c .)" -eq 1 ] ||
    { cat -A "$E2E_WORK/terminal.txt" >&2; fail "more than that line on the terminal"; }
shown=${line##*(}
expect_length "${shown%)}" "$mp3"
echo "terminal: $line"
