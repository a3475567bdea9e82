# The sound server goes away under a recording and comes back: the take goes
# on into the same files, the outage and the input it cost are logged, and the
# program ends with status 0. The server (PulseAudio, a source paced at real
# time) is killed 3 s into the take and started again 1 s later; the input
# logged as lost is the audio missing from rec.wav, within 100 ms, in one gap
# line logged while the take goes on. The sound library's complaints at each
# try to reach the server are not printed.
source "$(dirname "$0")/lib.sh" "$1"

# Prints when the take would have begun had no input been lost, in ms: at
# each of the next ten writes of input to rec.wav, the clock time less the
# audio the file holds. A write seen late, or input that took longer from
# capture to file, only adds; the earliest of the ten is the estimate. Input
# lost between two such figures moves the second later by as much.
audio_origin() {
    local file="$E2E_APP/rec.wav" before size header origin earliest= writes=0
    header=$(($(grep -obUa data "$file" | head -1 | cut -d: -f1) + 8))
    before=$(stat -c %s "$file")
    for _ in $(seq 3000); do
        size=$(stat -c %s "$file")
        if [ "$size" -ne "$before" ] && [ "$size" -gt "$header" ]; then
            origin=$(($(e2e_milliseconds) - (size - header) * 1000 / 176400))
            [ -z "$earliest" ] || [ "$origin" -lt "$earliest" ] && earliest=$origin
            before=$size
            writes=$((writes + 1))
            [ "$writes" -eq 10 ] && { echo "$earliest"; return; }
        fi
        sleep 0.01
    done
    fail "rec.wav did not grow in 30 s"
}

export E2E_PACED=1
e2e_start_pulse 997
rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3"
e2e_run_logged
pid=$E2E_PID
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 30
before=$(audio_origin)

kill -KILL "$E2E_SERVER_PID"
wait "$E2E_SERVER_PID" 2>/dev/null || true
E2E_SERVER_PID= E2E_PULSE_PID=
sleep 1
e2e_start_pulse 997
first='Capture (interrupted on default \(.*\); opening it again|stalled on default)'

# The take goes on: the gap is logged once the input flows again, then a few more seconds.
e2e_wait_for_log 'Capture gap on default' 60
size=$(stat -c %s "$E2E_APP/rec.wav")
e2e_wait_for_size "$E2E_APP/rec.wav" $((size + 176400 * 2)) 30
after=$(audio_origin)
stopped=$(e2e_milliseconds)
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "server restarted"

cut -d' ' -f2- "$E2E_WORK/syslog.txt" >"$E2E_WORK/log.txt"
grep -Eqx "$first" <(head -1 "$E2E_WORK/log.txt") || { cat "$E2E_WORK/log.txt" >&2; fail "the outage was not logged first"; }
! grep -q 'Capture device lost' "$E2E_WORK/log.txt" || { cat "$E2E_WORK/log.txt" >&2; fail "the device was logged as lost"; }
[ "$(grep -c '^Capture gap on default: about [0-9]* ms of input lost$' "$E2E_WORK/log.txt")" -eq 1 ] ||
    { cat "$E2E_WORK/log.txt" >&2; fail "not one gap line for one outage"; }
[ "$(awk '/ Capture gap on default/ { print $1 }' "$E2E_WORK/syslog.txt")" -lt "$stopped" ] ||
    { cat "$E2E_WORK/syslog.txt" >&2; fail "the gap was logged at the stop, not while the take went on"; }
! grep -q 'ALSA lib' "$E2E_WORK/out.log" || { cat "$E2E_WORK/out.log" >&2; fail "the sound library's messages were printed"; }
logged=$(grep -Eo '(gap|overrun) on default: about [0-9]+' "$E2E_WORK/log.txt" | awk '{ sum += $NF } END { print sum + 0 }')
missing=$((after - before))
echo "$(cat "$E2E_WORK/log.txt" | tr '\n' ';')"
echo "$missing ms of audio missing, $logged ms logged"
diff=$((logged - missing))
[ "${diff#-}" -le 100 ] || fail "logged $logged ms of input lost, $missing ms are missing"
