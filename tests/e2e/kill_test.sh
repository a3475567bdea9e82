# A recording ended by kill -9 keeps its audio: the header of rec.wav is valid
# from the start and its sizes follow the audio, so decoders read all of it
# but the last moment, and the batch conversion turns it into an MP3.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_wait_for_size "$E2E_APP/rec.wav" 46 30
started=$(date +%s%N)
sleep 6.3
kill -KILL "$pid"
killed=$(date +%s%N)
wait "$pid" 2>/dev/null || true
elapsed_ms=$(((killed - started) / 1000000))

wav="$E2E_APP/rec.wav"
e2e_decoders_agree "$wav"
kept_ms=$(soxi -D "$wav" | awk '{printf "%d", $1 * 1000}')
[ "$kept_ms" -ge $((elapsed_ms - 1500)) ] || fail "rec.wav keeps $kept_ms ms of $elapsed_ms ms recorded"
frequency=$(e2e_dominant_frequency "$wav")
[ "$frequency" -gt 980 ] && [ "$frequency" -lt 1020 ] || fail "rec.wav holds $frequency Hz, not the 1000 Hz tone"

cp "$wav" "$E2E_APP/tempr.wav"
"$E2E_APP/quillet" wav2mp3 >"$E2E_WORK/out.log" 2>&1 || { cat "$E2E_WORK/out.log" >&2; fail "wav2mp3 failed"; }
[ "$(e2e_mp3_frames "$E2E_APP/tempr.mp3")" -eq "$(soxi -s "$wav")" ] || fail "tempr.mp3 does not hold the recording"
echo "kill -9 after $elapsed_ms ms of recording: $kept_ms ms in rec.wav, converted whole"
