# The MP3 is encoded while recording: the file being encoded during the
# recording becomes temprecord.mp3 at the stop, byte for byte what
# `quillet wav2mp3` makes of the same rec.wav on one thread.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000

"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_wait_for_size "$E2E_APP/rec.wav" $((176400 * 3)) 30
part="$E2E_APP/temprecord.mp3.part"
e2e_wait_for_size "$part" 0 30
# Held open, the file can be recognised after it has been moved.
exec 9<"$part"
kill -TERM "$pid"
e2e_wait_exit "$pid" 30
e2e_expect_recording_kept "$E2E_APP" "stopped recording"
[ ! -e "$part" ] || fail "the file encoded while recording was left as $part"
[ "$(stat -c %i "$E2E_APP/temprecord.mp3")" = "$(stat -L -c %i /proc/$$/fd/9)" ] ||
    fail "temprecord.mp3 was converted at the stop, not encoded while recording"
exec 9<&-

batch="$E2E_WORK/batch"
e2e_copy_app "$batch"
cp "$E2E_APP/rec.wav" "$batch/tempr.wav"
QUILLET_THREADS=1 "$batch/quillet" wav2mp3 || fail "wav2mp3 exited with $?"
cmp "$E2E_APP/temprecord.mp3" "$batch/tempr.mp3" || fail "temprecord.mp3 differs from what wav2mp3 makes of rec.wav"
echo "temprecord.mp3 ($(stat -c %s "$E2E_APP/temprecord.mp3") bytes, $(soxi -D "$E2E_APP/rec.wav") s) was encoded while recording and matches wav2mp3"
