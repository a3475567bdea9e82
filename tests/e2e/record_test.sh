# Records from a real ALSA device (the private sound server's sine source),
# ends the program with SIGTERM and checks rec.wav with sox.
source "$(dirname "$0")/lib.sh" "$1"
# No whole number of periods of 997 Hz fits in less than a second, so a gap
# of any length under a second breaks the recorded wave (a server that plays
# its own frequency is checked at that frequency).
e2e_start_server 997

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
# Five seconds of countdown, then the recording starts; let it run for about three.
e2e_wait_for_size "$E2E_APP/rec.wav" 0 60
started=$(date +%s%N)
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 60
sleep 2
kill -TERM "$pid"
recorded_ms=$((($(date +%s%N) - started) / 1000000))
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$E2E_WORK/out.log" >&2; fail "quillet exited with $status"; }

wav="$E2E_APP/rec.wav"
[ "$(soxi -r "$wav")" = 44100 ] || fail "rate $(soxi -r "$wav")"
[ "$(soxi -c "$wav")" = 2 ] || fail "channels $(soxi -c "$wav")"
[ "$(soxi -b "$wav")" = 16 ] || fail "bits $(soxi -b "$wav")"
data_bytes=$(( $(stat -c %s "$wav") - 46 ))
[ $((data_bytes % 10240)) -eq 0 ] || fail "data size $data_bytes is not a whole number of buffers"
[ "$(soxi -s "$wav")" -eq $((data_bytes / 4)) ] || fail "header sample count disagrees with the file size"
# Nothing may be lost: the file holds the whole time it was recording, but
# for the last partial buffer and the stop's own latency, and the source's
# sine runs on unbroken from sample to sample.
audio_ms=$((data_bytes * 1000 / 176400))
[ "$audio_ms" -ge $((recorded_ms * 9 / 10 - 300)) ] || fail "only $audio_ms ms of audio in $recorded_ms ms of recording"
breaks=$(e2e_sine_breaks "$wav" "$E2E_SINE_FREQUENCY")
if [ "$breaks" -ne 0 ]; then
    # What the program and the sound server said tells whose input it was.
    cat "$E2E_WORK/out.log" "$E2E_WORK"/{pulse,pipewire,wireplumber}.log >&2 2>/dev/null || true
    fail "the recorded sine breaks $breaks times: input was lost"
fi
frequency=$(e2e_dominant_frequency "$wav")
[ "$frequency" -gt $((E2E_SINE_FREQUENCY * 98 / 100)) ] && [ "$frequency" -lt $((E2E_SINE_FREQUENCY * 102 / 100)) ] ||
    fail "dominant frequency $frequency Hz, expected $E2E_SINE_FREQUENCY"
echo "recorded $((data_bytes / 176400)) s at ${frequency} Hz"

mp3="$E2E_APP/temprecord.mp3"
[ -s "$mp3" ] || fail "no temprecord.mp3"
mp3_frames=$(e2e_mp3_frames "$mp3")
[ "$mp3_frames" -eq "$(soxi -s "$wav")" ] || fail "temprecord.mp3 decodes to $mp3_frames frames, rec.wav holds $(soxi -s "$wav")"
