# PipeWire's session manager goes away under a recording and comes back, as
# on a desktop where it crashed or was restarted: the stream it linked is no
# longer fed, which the program notices as a stall; the restarted session
# manager links only new streams, so the program opens the device again and
# the take goes on into the same files, ending with status 0.
source "$(dirname "$0")/lib.sh" "$1"

e2e_start_pipewire
rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3"
e2e_run_logged
pid=$E2E_PID
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 30

kill -KILL "$E2E_SESSION_PID"
wait "$E2E_SESSION_PID" 2>/dev/null || true
killed=$(e2e_milliseconds)
sleep 1
# Back before the stall can be noticed: the old stream stays unlinked all the same.
wireplumber >>"$E2E_WORK/wireplumber.log" 2>&1 &
E2E_SESSION_PID=$!
e2e_wait_for_log 'Capture stalled on default' 20
noticed=$(e2e_milliseconds)
size=$(stat -c %s "$E2E_APP/rec.wav")

# The take goes on: the gap is logged once the input flows again, then a few more seconds.
e2e_wait_for_log 'Capture gap on default' 40
resumed=$(e2e_milliseconds)
e2e_wait_for_size "$E2E_APP/rec.wav" $((size + 176400 * 2)) 30
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "session manager restarted"

cut -d' ' -f2- "$E2E_WORK/syslog.txt" >"$E2E_WORK/log.txt"
[ "$(head -1 "$E2E_WORK/log.txt")" = 'Capture stalled on default' ] ||
    { cat "$E2E_WORK/log.txt" >&2; fail "the stall was not logged first"; }
! grep -q 'Capture device lost' "$E2E_WORK/log.txt" || { cat "$E2E_WORK/log.txt" >&2; fail "the device was logged as lost"; }
[ "$(grep -c 'Capture stalled' "$E2E_WORK/log.txt")" -eq 1 ] || { cat "$E2E_WORK/log.txt" >&2; fail "more than one stall"; }
# What came after the outage is the source's sine, not silence from a stream nothing feeds.
tail_peak=$(sox "$E2E_APP/rec.wav" -n trim -1 remix 1 stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }')
awk -v p="$tail_peak" 'BEGIN { exit !(p > 0.1) }' || fail "the last second of rec.wav peaks at $tail_peak"
echo "$(tr '\n' ';' <"$E2E_WORK/log.txt")"
echo "stall logged $((noticed - killed)) ms after the session manager was killed; input again $((resumed - noticed)) ms after that; rec.wav holds $(soxi -D "$E2E_APP/rec.wav") s"
