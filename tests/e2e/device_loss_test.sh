# The sound server dies under a recording.
#  1. Capture fails cleanly (the client talks to the server over the socket
#     only): the program stops as if the user had pressed stop: the WAV is
#     finished and converted; then "Recording device lost!" is shown and the
#     program ends with the device-lost status.
#  2. With shared memory (the usual set-up) the sound library can stay stuck
#     inside a read after its server died; a signal still ends the program
#     with a valid WAV, as the stuck device is abandoned after a few seconds.
#  3. PipeWire's plugin recovers from every overrun once its server is gone
#     and delivers nothing: the program must stop by itself as in 1.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_x

kill_server() {
    kill -KILL "$E2E_SERVER_PID"
    wait "$E2E_SERVER_PID" 2>/dev/null || true
    E2E_SERVER_PID= E2E_PULSE_PID=
}

# Records about two seconds, then the server goes away; prints nothing.
record_until_the_server_dies() {
    e2e_start_server 1000
    rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3"
    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/out.log"
    e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 2)) 30
    kill_server
}

check_outcome() {
    e2e_expect_recording_kept "$E2E_APP" "server lost" "$1"
    [ "$(soxi -s "$E2E_APP/rec.wav")" -ge 88200 ] || fail "rec.wav lost the recording"
}

# The loss is told once the recording is converted and the window is gone
# (the box carries the main window's name).
dismiss_the_loss() {
    # The device is given up after 30 s of trying to open it again.
    e2e_wait_for_size "$E2E_APP/temprecord.mp3" 0 90
    sleep 1
    e2e_dismiss 'Morvane Quillet Recorder' 20
}

if [ "${QUILLET_SOUND_SERVER:-}" = pipewire ]; then
    # PipeWire's plugin keeps reporting overruns once its server is gone.
    record_until_the_server_dies
    dismiss_the_loss
    e2e_wait_exit "$pid" 20
    check_outcome 6
    echo "PipeWire lost: the recording stopped by itself with $(soxi -D "$E2E_APP/rec.wav") s, the loss was told"
    exit 0
fi

printf 'enable-shm = no\n' >"$E2E_WORK/client.conf"
PULSE_CLIENTCONFIG="$E2E_WORK/client.conf" record_until_the_server_dies
dismiss_the_loss
e2e_wait_exit "$pid" 20
check_outcome 6
echo "server lost: the recording stopped by itself with $(soxi -D "$E2E_APP/rec.wav") s, the loss was told"

record_until_the_server_dies
for _ in $(seq 60); do [ -s "$E2E_APP/temprecord.mp3" ] && break; sleep 0.1; done
if [ -s "$E2E_APP/temprecord.mp3" ]; then
    dismiss_the_loss
    expected=6
else
    kill -TERM "$pid"
    expected=0
fi
e2e_wait_exit "$pid" 20
check_outcome "$expected"
echo "server lost with shared memory: the program ended with $(soxi -D "$E2E_APP/rec.wav") s (status $expected)"
