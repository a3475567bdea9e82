# A recording ended by kill -9 keeps its audio: the header of rec.wav is valid
# from the start and its sizes follow the audio, so decoders read all of it
# but the last moment, and the batch conversion turns it into an MP3. The
# next start moves that take aside instead of writing over it; a conversion
# killed half-way leaves no MP3 that blocks the next one.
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

# The next start keeps the killed take under its last-write time and says so.
before=$(md5sum <"$wav")
stamp=$(date -r "$wav" +%Y%m%d-%H%M%S)
"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_watch "$pid" "$E2E_WORK/stderr.txt"
kept="$E2E_APP/rec-$stamp.wav"
e2e_wait_for_size "$kept" 0 30
e2e_wait_for_size "$wav" 100000 30
[ "$(md5sum <"$kept")" = "$before" ] || fail "rec-$stamp.wav is not the killed take"
grep -qx "quillet: kept the unfinished recording of an earlier run as $(e2e_regex_quote "$kept")" "$E2E_WORK/stderr.txt" ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "standard error does not name the kept take"; }
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "the run after the kill"
echo "restart after kill -9: the take was kept as rec-$stamp.wav, the new one recorded"

# kill -9 half-way through a batch conversion: no tempr.mp3 is left, and the
# next run converts as if nothing had happened.
e2e_tone "$E2E_APP/tempr.wav" 600 1000
rm -f "$E2E_APP/tempr.mp3"
"$E2E_APP/quillet" wav2mp3 >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/tempr.mp3.part" 200000 60
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
[ ! -e "$E2E_APP/tempr.mp3" ] || fail "the killed conversion left tempr.mp3"
"$E2E_APP/quillet" wav2mp3 >"$E2E_WORK/out.log" 2>&1 || { cat "$E2E_WORK/out.log" >&2; fail "the conversion after the kill exited with $?"; }
[ ! -e "$E2E_APP/tempr.mp3.part" ] || fail "the killed conversion's temporary was left"
[ "$(e2e_mp3_frames "$E2E_APP/tempr.mp3")" -eq "$(soxi -s "$E2E_APP/tempr.wav")" ] || fail "tempr.mp3 does not hold tempr.wav"
echo "kill -9 mid-conversion: nothing left under tempr.mp3; the next run converted it whole"
