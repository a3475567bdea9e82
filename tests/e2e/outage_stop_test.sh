# The sound server goes away under a recording and is still away 10 s later,
# when the take is stopped (SIGTERM, as closing the window): the take ends
# with status 0 and its audio kept; the event log holds one line for the
# interruption and one gap line naming the time from the interruption to the
# stop (within 100 ms); the sound library's complaints at each of the forty
# tries to reach the server appear neither on standard error nor more than
# once in the event log.
source "$(dirname "$0")/lib.sh" "$1"

export E2E_PACED=1
e2e_start_pulse 997
rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3"
e2e_run_logged
pid=$E2E_PID
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 30

kill -KILL "$E2E_SERVER_PID"
killed=$(e2e_milliseconds)
wait "$E2E_SERVER_PID" 2>/dev/null || true
E2E_SERVER_PID= E2E_PULSE_PID=
e2e_wait_for_log 'Capture interrupted on default' 20
sleep 10
stopped=$(e2e_milliseconds)
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "stopped during an outage"

cut -d' ' -f2- "$E2E_WORK/syslog.txt" >"$E2E_WORK/log.txt"
echo "$(tr '\n' ';' <"$E2E_WORK/log.txt")"
[ "$(grep -c '^Capture interrupted on default (.*); opening it again$' "$E2E_WORK/log.txt")" -eq 1 ] &&
    [ "$(grep -c '^Capture gap on default: about [0-9]* ms of input lost$' "$E2E_WORK/log.txt")" -eq 1 ] &&
    [ "$(grep -c '^Capture' "$E2E_WORK/log.txt")" -eq 2 ] ||
    { cat "$E2E_WORK/log.txt" >&2; fail "expected one interruption and one gap line"; }
[ "$(grep -c '^ALSA lib' "$E2E_WORK/log.txt")" -le 1 ] || fail "the sound library's messages were logged at every try"
! grep -q 'ALSA lib' "$E2E_WORK/out.log" || { cat "$E2E_WORK/out.log" >&2; fail "the sound library's messages were printed"; }
logged=$(grep -Eo 'gap on default: about [0-9]+' "$E2E_WORK/log.txt" | grep -Eo '[0-9]+$')
away=$((stopped - killed))
echo "away for $away ms until the stop, $logged ms logged as lost"
diff=$((logged - away))
[ "${diff#-}" -le 100 ] || fail "logged $logged ms of input lost, the input was away for $away ms"
