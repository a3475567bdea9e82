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

# 2. A real full disk: the recording stops with a valid WAV and status 3. The
#    MP3 encoded while recording fills the same disk, so which file the disk
#    refuses first decides the rest: either the MP3 already holds the whole
#    recording and becomes temprecord.mp3 (the write error's box follows), or
#    it was cut short and dropped, and the conversion at the stop finds no room
#    either and reports it (the write error came first: it stays the status,
#    and no cut-short MP3 is left).
small="$E2E_WORK/small"
app_kib=$(du -sk "$E2E_APP" | cut -f1)
if e2e_small_disk "$small" $((app_kib + 1024)); then
    e2e_copy_app "$small"
    "$small/quillet" >/dev/null 2>"$E2E_WORK/stderr.txt" &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/stderr.txt"
    outcome=
    for _ in $(seq 900); do
        if xdotool search --onlyvisible --name '^quillet$' >/dev/null 2>&1; then
            outcome=converted-at-stop
        elif [ -e "$small/temprecord.mp3" ]; then
            outcome=encoded-while-recording
        fi
        [ -n "$outcome" ] && break
        e2e_check_alive "the recording to stop on the full disk"
        sleep 0.1
    done
    [ -n "$outcome" ] || fail "the full disk stopped nothing in 90 s"
    if [ "$outcome" = converted-at-stop ]; then
        e2e_dismiss '^quillet$' 20
    else
        sleep 1  # the main window is hidden by then: the box carries its name
        e2e_dismiss 'Morvane Quillet Recorder' 20
    fi
    e2e_wait_exit "$pid" 20
    [ "$E2E_STATUS" -eq 3 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS after the full disk, expected 3"; }
    e2e_check_wav "$small/rec.wav"
    [ ! -e "$small/temprecord.mp3.part" ] || fail "the MP3 encoded while recording was left as temprecord.mp3.part"
    grep -qx "quillet: Write error (no disk space left?): $(e2e_regex_quote "$small")/.*: No space left on device" "$E2E_WORK/stderr.txt" ||
        { cat "$E2E_WORK/stderr.txt" >&2; fail "the write error does not say the disk is full"; }
    if [ "$outcome" = converted-at-stop ]; then
        grep -qx 'quillet: error 29875: Failed to write buffer to file' "$E2E_WORK/stderr.txt" ||
            { cat "$E2E_WORK/stderr.txt" >&2; fail "the failed conversion was not reported"; }
        [ ! -e "$small/temprecord.mp3" ] || fail "a cut-short MP3 was left"
        echo "full disk while recording: status 3, $(soxi -D "$small/rec.wav") s kept, the conversion's failure reported, no MP3 left"
    else
        [ "$(e2e_mp3_frames "$small/temprecord.mp3")" -eq "$(soxi -s "$small/rec.wav")" ] ||
            fail "temprecord.mp3 does not hold the whole recording"
        echo "full disk while recording: status 3, $(soxi -D "$small/rec.wav") s kept, temprecord.mp3 whole"
    fi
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
