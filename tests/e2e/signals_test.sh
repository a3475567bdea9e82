# SIGTERM, SIGINT and SIGHUP end the program as closing its window would:
# during the countdown nothing is written; during a recording the WAV is
# finished and converted; when the device refused to start (its box shown)
# the empty WAV is closed valid; a signal during the conversion after a stop
# lets the conversion finish. (A box after a refused start check: bad_paths_test.)
# A script's background job ignores SIGINT, and the program keeps a signal
# ignored at its start ignored: env gives it the defaults a terminal would.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000

for signal in TERM INT HUP; do
    rm -f "$E2E_APP"/rec.wav "$E2E_APP"/temprecord.mp3
    env --default-signal "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    sleep 2
    kill -"$signal" "$pid"
    e2e_wait_exit "$pid" 10
    [ "$E2E_STATUS" -eq 0 ] || fail "SIG$signal in the countdown: exit status $E2E_STATUS"
    [ ! -e "$E2E_APP/rec.wav" ] || fail "SIG$signal in the countdown wrote rec.wav"

    env --default-signal "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/out.log"
    e2e_wait_for_size "$E2E_APP/rec.wav" 176400 30
    kill -"$signal" "$pid"
    e2e_wait_exit "$pid" 20
    e2e_expect_recording_kept "$E2E_APP" "SIG$signal while recording"
    echo "SIG$signal: countdown and recording end cleanly"
done

# The device is listed but gone when the countdown ends (its sound server
# went away): the start fails with a box. Only this configuration is read, so
# the default device is the server's and nothing else.
e2e_start_x
printf 'pcm.!default {\n type pulse\n}\nctl.!default {\n type pulse\n}\n' >"$E2E_WORK/server.conf"
for signal in TERM INT HUP; do
    rm -f "$E2E_APP"/rec.wav "$E2E_APP"/temprecord.mp3
    [ -n "$E2E_PULSE_PID" ] || e2e_start_pulse 1000
    ALSA_CONFIG_PATH="$E2E_WORK/server.conf" env --default-signal "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/out.log"
    timeout 30 xdotool search --sync --onlyvisible --name 'Morvane Quillet Recorder' >/dev/null ||
        fail "the window did not appear"
    kill -KILL "$E2E_PULSE_PID"
    wait "$E2E_PULSE_PID" 2>/dev/null || true
    E2E_PULSE_PID=
    for _ in $(seq 200); do
        [ "$(xdotool search --onlyvisible --name 'Morvane Quillet Recorder' 2>/dev/null | wc -l)" -ge 2 ] && break
        e2e_check_alive "the box after the failed start"
        sleep 0.1
    done
    [ "$(xdotool search --onlyvisible --name 'Morvane Quillet Recorder' | wc -l)" -ge 2 ] || fail "no box after the failed start"
    kill -"$signal" "$pid"
    e2e_wait_exit "$pid" 10
    [ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/out.log" >&2; fail "SIG$signal after a failed start: exit status $E2E_STATUS, expected 4"; }
    e2e_check_wav "$E2E_APP/rec.wav"
    [ "$(soxi -s "$E2E_APP/rec.wav")" -eq 0 ] || fail "SIG$signal after a failed start: rec.wav holds audio"
    [ ! -e "$E2E_APP/temprecord.mp3" ] || fail "SIG$signal after a failed start: a conversion ran"
done
echo "SIGTERM, SIGINT, SIGHUP after a failed start: the program ends with status 4, rec.wav is an empty valid WAV"

# A second signal while the stop sequence converts the recording.
unset DISPLAY
export QT_QPA_PLATFORM=offscreen
e2e_start_pulse 1000
rm -f "$E2E_APP"/rec.wav "$E2E_APP"/temprecord.mp3
"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 15)) 60
kill -TERM "$pid"
for _ in $(seq 500); do [ -e "$E2E_APP/temprecord.mp3" ] && break; sleep 0.01; done
kill -TERM "$pid" 2>/dev/null && during="during" || during="after"
e2e_wait_exit "$pid" 20
e2e_expect_recording_kept "$E2E_APP" "SIGTERM in the conversion"
echo "SIGTERM $during the conversion: the conversion finished and the program ended"
