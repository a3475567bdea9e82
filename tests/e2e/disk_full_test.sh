# The disk fills up: during a recording, and during the MP3 conversion.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x

# 1. A file size limit cuts the recording at 1 MiB: the recording stops on the
#    last whole frame below it, the WAV is finished and converted, then the
#    write error is shown.
(ulimit -f 1024; exec "$E2E_APP/quillet") >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
# The box carries the main window's name: wait until the stop sequence has
# converted the file (the main window is hidden by then).
e2e_wait_for_size "$E2E_APP/rec.wav" 1048573 90
e2e_wait_for_size "$E2E_APP/temprecord.mp3" 0 20
sleep 1
e2e_dismiss 'Morvane Quillet Recorder' 20
e2e_wait_exit "$pid" 20
[ "$E2E_STATUS" -eq 3 ] || { cat "$E2E_WORK/out.log" >&2; fail "exit status $E2E_STATUS after the write error, expected 3"; }
wav="$E2E_APP/rec.wav"
[ "$(stat -c %s "$wav")" -eq $((46 + (1048576 - 46) / 4 * 4)) ] ||
    fail "rec.wav has $(stat -c %s "$wav") bytes, expected the last whole frame below 1 MiB"
e2e_check_wav "$wav"
[ "$(e2e_mp3_frames "$E2E_APP/temprecord.mp3")" -eq "$(soxi -s "$wav")" ] || fail "temprecord.mp3 does not hold the recording"
echo "file size limit: the recording stopped at 1 MiB, valid and converted"

# 2. A real full disk: the recording stops with a valid WAV; the conversion at
#    the stop finds no room either and reports it, but the write error came
#    first: it is the status, and no cut-short MP3 is left.
small="$E2E_WORK/small"
app_kib=$(du -sk "$E2E_APP" | cut -f1)
if e2e_small_disk "$small" $((app_kib + 1024)); then
    e2e_copy_app "$small"
    "$small/quillet" >/dev/null 2>"$E2E_WORK/stderr.txt" &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/stderr.txt"
    e2e_dismiss '^quillet$' 90
    e2e_wait_exit "$pid" 20
    [ "$E2E_STATUS" -eq 3 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS after the full disk, expected 3"; }
    grep -qx 'quillet: error 29875: Failed to write buffer to file' "$E2E_WORK/stderr.txt" ||
        { cat "$E2E_WORK/stderr.txt" >&2; fail "the failed conversion was not reported"; }
    e2e_check_wav "$small/rec.wav"
    [ ! -e "$small/temprecord.mp3" ] && [ ! -e "$small/temprecord.mp3.part" ] || fail "a cut-short MP3 was left"
    echo "full disk while recording: status 3, $(soxi -D "$small/rec.wav") s kept, no MP3 left"
    umount "$small"
else
    echo "mounting a small disk is not permitted here; skipped the full-disk recording"
fi

# 3. The MP3 of the batch conversion does not fit: 29875 is reported, no
#    partial MP3 is left, tempr.wav is untouched.
e2e_tone "$E2E_APP/tempr.wav" 30 1000
before=$(md5sum <"$E2E_APP/tempr.wav")
(ulimit -f 100; exec "$E2E_APP/quillet" wav2mp3) 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_expect_report "$pid" 'quillet: error 29875: Failed to write buffer to file' 40 20
[ ! -e "$E2E_APP/tempr.mp3" ] && [ ! -e "$E2E_APP/tempr.mp3.part" ] || fail "a partial MP3 was left"
[ "$(md5sum <"$E2E_APP/tempr.wav")" = "$before" ] || fail "tempr.wav was changed"
echo "full disk while converting: 29875 reported, no MP3 left"
