# Two copies of the program in one folder: the second cannot start a
# recording into the rec.wav the first is writing, says so (and why, on
# standard error), and the first copy's recording is kept whole.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x

visible_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
wav="$E2E_APP/rec.wav"

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
first=$!
e2e_wait_for_size "$wav" 200000 30
"$E2E_APP/quillet" >"$E2E_WORK/second.log" 2>&1 &
second=$!
before=$(stat -c %s "$wav")
# Two main windows, and the second one's box once its countdown has run out.
for _ in $(seq 200); do [ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] && break; sleep 0.1; done
[ "$(visible_windows 'Morvane Quillet Recorder')" -ge 3 ] || fail "the second copy showed no box"
[ "$(stat -c %s "$wav")" -gt "$before" ] || fail "rec.wav stopped growing or shrank when the second copy started"
grep -qxF "quillet: Could not init the encoder: another copy of the program is recording into $wav" "$E2E_WORK/second.log" ||
    { cat "$E2E_WORK/second.log" >&2; fail "the second copy did not say why it was refused"; }
kill -TERM "$second"
e2e_wait_exit "$second" 10
[ ! -e "$E2E_APP/temprecord.mp3" ] || fail "the second copy converted a recording it did not make"

kill -TERM "$first"
e2e_wait_exit "$first" 60
e2e_expect_recording_kept "$E2E_APP" "the first copy"
frequency=$(e2e_dominant_frequency "$wav")
[ "$frequency" -gt 980 ] && [ "$frequency" -lt 1020 ] || fail "the start of rec.wav holds $frequency Hz, not the first copy's tone"
echo "two copies: the second was refused, the first kept $(soxi -D "$wav") s"
