# SIGTERM, SIGINT and SIGHUP end the program as closing its window would:
# during the countdown nothing is written; during a recording the WAV is
# finished and converted; while a box is shown after a refused start the
# program still ends.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000

for signal in TERM INT HUP; do
    rm -f "$E2E_APP"/rec.wav "$E2E_APP"/temprecord.mp3
    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    sleep 2
    kill -"$signal" "$pid"
    e2e_wait_exit "$pid" 10
    [ "$E2E_STATUS" -eq 0 ] || fail "SIG$signal in the countdown: exit status $E2E_STATUS"
    [ ! -e "$E2E_APP/rec.wav" ] || fail "SIG$signal in the countdown wrote rec.wav"

    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    e2e_wait_for_size "$E2E_APP/rec.wav" 176400 30
    kill -"$signal" "$pid"
    e2e_wait_exit "$pid" 20
    [ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/out.log" >&2; fail "SIG$signal while recording: exit status $E2E_STATUS"; }
    e2e_check_wav "$E2E_APP/rec.wav"
    [ "$(e2e_mp3_frames "$E2E_APP/temprecord.mp3")" -eq "$(soxi -s "$E2E_APP/rec.wav")" ] ||
        fail "SIG$signal while recording: temprecord.mp3 does not hold the recording"
    echo "SIG$signal: countdown and recording end cleanly"
done
