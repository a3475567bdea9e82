# The sound server hangs under a recording (SIGSTOP: its socket stays open,
# nothing answers), as a server stuck on a dead device or a debugger would.
#  1. It never comes back: "Capture stalled" is logged, and 30 s after the
#     stall at most the device is lost: the take is finished and converted,
#     "Recording device lost!" is told, the status is 6 and the program ends
#     cleanly although the sound library still holds the capture's thread.
#  2. It comes back after 10 s: the take goes on into the same files, the
#     stall and one gap are logged, and a stop ends it with status 0.
source "$(dirname "$0")/lib.sh" "$1"
export E2E_PACED=1

# Starts a server and a take, and hangs the server once rec.wav holds 3 s.
record_until_the_server_hangs() {
    e2e_start_pulse 997
    rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3" "$E2E_WORK/syslog.txt"
    e2e_run_logged
    pid=$E2E_PID
    e2e_watch "$pid" "$E2E_WORK/out.log"
    e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 30
    kill -STOP "$E2E_SERVER_PID"
    hung=$(e2e_milliseconds)
}

# A stopped server is resumed before it is ended, or it would never take the signal.
end_server() {
    kill -CONT "$E2E_SERVER_PID"
    kill -KILL "$E2E_SERVER_PID"
    wait "$E2E_SERVER_PID" 2>/dev/null || true
    E2E_SERVER_PID= E2E_PULSE_PID=
}

log_lines() {
    cut -d' ' -f2- "$E2E_WORK/syslog.txt"
}

record_until_the_server_hangs
e2e_wait_for_log '^[0-9]+ Capture stalled on default$' 20
stalled=$(awk '/Capture stalled on default$/ { print $1; exit }' "$E2E_WORK/syslog.txt")
e2e_wait_exit "$pid" 45
ended=$(e2e_milliseconds)
end_server
e2e_expect_recording_kept "$E2E_APP" "hung server" 6
grep -qx 'quillet: Recording device lost!' "$E2E_WORK/out.log" ||
    { cat "$E2E_WORK/out.log" >&2; fail "the loss was not told"; }
log_lines | grep -qx 'Capture device lost: default (it stopped delivering input)' ||
    { log_lines >&2; fail "the device was not logged as lost"; }
[ $((ended - stalled)) -le 33000 ] || fail "status 6 came $((ended - stalled)) ms after the stall"
[ "$(soxi -D "$E2E_APP/rec.wav" | cut -d. -f1)" -ge 3 ] || fail "rec.wav lost the audio before the hang"
echo "hung server: stall logged $((stalled - hung)) ms after the hang, status 6 $((ended - stalled)) ms after the stall; rec.wav holds $(soxi -D "$E2E_APP/rec.wav") s"

record_until_the_server_hangs
sleep 10
kill -CONT "$E2E_SERVER_PID"
e2e_wait_for_log 'Capture gap on default' 40
size=$(stat -c %s "$E2E_APP/rec.wav")
e2e_wait_for_size "$E2E_APP/rec.wav" $((size + 176400 * 2)) 30
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "server resumed"
log_lines >"$E2E_WORK/log.txt"
grep -Eqx 'Capture gap on default: about [0-9]+ ms of input lost' "$E2E_WORK/log.txt" &&
    [ "$(head -1 "$E2E_WORK/log.txt")" = 'Capture stalled on default' ] &&
    [ "$(grep -c '^Capture' "$E2E_WORK/log.txt")" -eq 2 ] ||
    { cat "$E2E_WORK/log.txt" >&2; fail "expected one stall and one gap line"; }
lost=$(grep -Eo 'about [0-9]+' "$E2E_WORK/log.txt" | cut -d' ' -f2)
[ "$lost" -ge 10000 ] || fail "a hang of 10 s logged as $lost ms lost"
echo "server resumed after 10 s: $(tr '\n' ';' <"$E2E_WORK/log.txt") rec.wav holds $(soxi -D "$E2E_APP/rec.wav") s"
