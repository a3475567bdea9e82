# Runs that nobody watches, as a script on a server starts them: no display
# variable and no platform chosen. Nothing waits for a click that cannot come,
# every box is a line on standard error, and the exit status tells the script
# what happened.
source "$(dirname "$0")/lib.sh" "$1"

no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

# Writes a WAV header for BYTES bytes of 44100 Hz 16-bit stereo silence to
# FILE and makes the file that long without taking the room on disk.
sparse_silence() {
    local file=$1 bytes=$2
    le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
    { printf 'RIFF'; le32 $((bytes + 36)); printf 'WAVEfmt '; le32 16
      printf '\x01\x00\x02\x00'; le32 44100; le32 176400; printf '\x04\x00\x10\x00'
      printf 'data'; le32 "$bytes"; } >"$file"
    truncate -s $((bytes + 44)) "$file"
}

# 1. The batch conversion: status 0, tempr.mp3 holds tempr.wav, and with
#    standard error not a terminal the program prints nothing there (Qt may
#    still say that XDG_RUNTIME_DIR is not set).
e2e_tone "$E2E_APP/tempr.wav" 3 1000
"${no_display[@]}" "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" || fail "the conversion exited with $?"
! grep -q "quillet\|converting" "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "the conversion printed on standard error"; }
[ "$(e2e_mp3_frames "$E2E_APP/tempr.mp3")" -eq "$(soxi -s "$E2E_APP/tempr.wav")" ] || fail "tempr.mp3 has the wrong length"
echo "batch conversion without a display: status 0, tempr.mp3 whole, standard error silent"

# Qt's own options do not make a batch run: only the single argument does.
rm "$E2E_APP/tempr.mp3"
E2E_STATUS=0
timeout 10 "${no_display[@]}" "$E2E_APP/quillet" -platform offscreen wav2mp3 >"$E2E_WORK/out.log" 2>&1 || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 2 ] || fail "'-platform offscreen wav2mp3' ended with $E2E_STATUS, expected 2 (not understood)"
[ ! -e "$E2E_APP/tempr.mp3" ] || fail "'-platform offscreen wav2mp3' ran the batch conversion"

# 2. The same on a terminal shows its progress on one line rewritten in place.
script -qec "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '$E2E_APP/quillet' wav2mp3" /dev/null >"$E2E_WORK/tty.txt" ||
    fail "the conversion on a terminal exited with $?"
grep -q $'\rquillet: converting tempr.wav: 0% done' "$E2E_WORK/tty.txt" || { cat -A "$E2E_WORK/tty.txt" >&2; fail "no progress line at the start"; }
grep -q $'\rquillet: converting tempr.wav: 100% done, 0:0[0-9] taken\e\\[K\r$' "$E2E_WORK/tty.txt" ||
    { cat -A "$E2E_WORK/tty.txt" >&2; fail "the progress line does not end at 100%"; }
echo "batch conversion on a terminal: $(tr '\r' '\n' <"$E2E_WORK/tty.txt" | grep -c 'done') progress updates"

# 3. A missing tempr.wav: the report is one line and the program ends with 1
#    at once, as no one can answer a box.
rm "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
started=$(date +%s%N)
E2E_STATUS=0
timeout 10 "${no_display[@]}" "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 1 ] || fail "exit status $E2E_STATUS after the error report, expected 1"
[ "$(grep quillet "$E2E_WORK/stderr.txt")" = "quillet: error 29676: No Wave File Open: $E2E_APP/tempr.wav: No such file or directory" ] ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "the report is not one line on standard error"; }
[ ! -e "$E2E_APP/tempr.mp3" ] && [ ! -e "$E2E_APP/tempr.mp3.part" ] || fail "an MP3 was left without a tempr.wav"
echo "missing tempr.wav: no MP3 left, status 1 after $((($(date +%s%N) - started) / 1000000)) ms, one line on standard error"

# 4. SIGINT during the conversion of 5 GiB of data (more than 2^31 samples)
#    cancels it at once: no tempr.mp3 nor its temporary is left, the status is
#    130. A second conversion in the folder meanwhile is refused with a line.
#    (A script's background job ignores SIGINT, and so would the program:
#    env gives it the default back, as a terminal's Ctrl-C finds it.)
sparse_silence "$E2E_APP/tempr.wav" $((5 << 30))
env --default-signal=INT "${no_display[@]}" "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_watch "$pid" "$E2E_WORK/stderr.txt"
e2e_wait_for_size "$E2E_APP/tempr.mp3.part" 100000 60
E2E_STATUS=0
timeout 10 "${no_display[@]}" "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/second.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 1 ] || fail "a second conversion in the folder: exit status $E2E_STATUS, expected 1"
grep -qx "quillet: error 29872: Unable to open file for writing: another conversion holds $(e2e_regex_quote "$E2E_APP/tempr.wav")" "$E2E_WORK/second.txt" ||
    { cat "$E2E_WORK/second.txt" >&2; fail "no line for the refused second conversion"; }
part_size=$(stat -c %s "$E2E_APP/tempr.mp3.part")
e2e_wait_for_size "$E2E_APP/tempr.mp3.part" "$part_size" 20
kill -INT "$pid"
signalled=$(date +%s%N)
e2e_wait_exit "$pid" 10
cancel_ms=$((($(date +%s%N) - signalled) / 1000000))
[ "$E2E_STATUS" -eq 130 ] || fail "exit status $E2E_STATUS after SIGINT, expected 130"
# Within a second on an idle machine; the margin is for a loaded one.
[ "$cancel_ms" -lt 3000 ] || fail "SIGINT took effect after $cancel_ms ms"
[ ! -e "$E2E_APP/tempr.mp3" ] && [ ! -e "$E2E_APP/tempr.mp3.part" ] || fail "a partial MP3 was left"
! grep -q "quillet\|converting" "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "the cancelled conversion printed on standard error"; }
echo "SIGINT in the conversion of 5 GiB: status 130 after $cancel_ms ms, no MP3 left; a second conversion was refused"
rm "$E2E_APP/tempr.wav"

# A display that is named but not there (a stale DISPLAY over ssh or cron)
# counts as none: the batch conversion works.
e2e_tone "$E2E_APP/tempr.wav" 2 1000
DISPLAY=:4077 "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "the conversion with a stale DISPLAY exited with $?"; }
[ "$(e2e_mp3_frames "$E2E_APP/tempr.mp3")" -eq "$(soxi -s "$E2E_APP/tempr.wav")" ] || fail "tempr.mp3 has the wrong length"
rm "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
echo "stale DISPLAY: the batch conversion ran without a display"

# Nor does standard error hold what Qt says of the display it could not open
# or of a missing runtime folder (cron sets no XDG_RUNTIME_DIR): it tells a
# script nothing.
e2e_tone "$E2E_APP/tempr.wav" 1 1000
env -u XDG_RUNTIME_DIR DISPLAY=:4077 "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" || fail "the conversion exited with $?"
[ ! -s "$E2E_WORK/stderr.txt" ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "the conversion printed on standard error"; }
rm "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
echo "stale DISPLAY, no XDG_RUNTIME_DIR: standard error silent"

# 5. An interactive run under offscreen cut by a file size limit: the write
#    error is a line on standard error, and the program finishes the
#    recording, converts it and ends by itself with the write-error status.
e2e_start_pulse 1000
(ulimit -f 1024; QT_QPA_PLATFORM=offscreen exec "$E2E_APP/quillet") >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
e2e_wait_exit $! 60
[ "$E2E_STATUS" -eq 3 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS after the write error, expected 3"; }
grep -qx 'quillet: Write error (no disk space left?)!' "$E2E_WORK/stderr.txt" ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "no write-error line on standard error"; }
[ "$(stat -c %s "$E2E_APP/rec.wav")" -eq $((46 + (1048576 - 46) / 4 * 4)) ] ||
    fail "rec.wav has $(stat -c %s "$E2E_APP/rec.wav") bytes, expected the last whole frame below the 1 MiB limit"
e2e_check_wav "$E2E_APP/rec.wav"
[ "$(e2e_mp3_frames "$E2E_APP/temprecord.mp3")" -eq "$(soxi -s "$E2E_APP/rec.wav")" ] || fail "temprecord.mp3 does not hold the recording"
echo "file size limit under offscreen: the write error was printed, status 3, the recording kept"

# 6. The same copy with nohup: a hangup leaves the recording running; SIGTERM
#    then ends it as usual.
rm -f "$E2E_APP/rec.wav" "$E2E_APP/temprecord.mp3"
"${no_display[@]}" nohup "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$E2E_APP/rec.wav" 100000 30
kill -HUP "$pid"
size=$(stat -c %s "$E2E_APP/rec.wav")
e2e_wait_for_size "$E2E_APP/rec.wav" $((size + 176400)) 20

# 7. A second copy in the folder cannot record; where no one can answer its
#    box it ends by itself with the start-failed status.
started=$(date +%s%N)
E2E_STATUS=0
timeout 20 "${no_display[@]}" "$E2E_APP/quillet" >/dev/null 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "the second copy: exit status $E2E_STATUS, expected 4"; }
grep -qx 'quillet: Could not init the encoder!' "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no line for the second copy"; }
echo "second copy: refused, ended by itself with status 4 after $((($(date +%s%N) - started) / 1000000)) ms"

kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$E2E_APP" "nohup, then SIGHUP and SIGTERM"
echo "nohup: SIGHUP was ignored, the recording went on until SIGTERM ($(soxi -D "$E2E_APP/rec.wav") s)"

# 8. A symbolic link planted as rec.wav: its target is not written; the start
#    is refused and the program ends by itself.
rm "$E2E_APP/rec.wav"
printf 'precious' >"$E2E_WORK/precious"
ln -s "$E2E_WORK/precious" "$E2E_APP/rec.wav"
E2E_STATUS=0
timeout 20 "${no_display[@]}" "$E2E_APP/quillet" >/dev/null 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "a link as rec.wav: exit status $E2E_STATUS, expected 4"; }
grep -qx 'quillet: Could not init the encoder!' "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no line for the refused start"; }
[ "$(cat "$E2E_WORK/precious")" = precious ] || fail "the target of the link rec.wav was written"
rm "$E2E_APP/rec.wav"
echo "a link as rec.wav: refused, its target untouched"

# 9. No capture device at all, with a stale DISPLAY: the refused start is a
#    line on standard error and the program ends by itself with the no-device
#    status.
printf '\n' >"$E2E_WORK/nothing.conf"
started=$(date +%s%N)
E2E_STATUS=0
ALSA_CONFIG_PATH="$E2E_WORK/nothing.conf" DISPLAY=:4077 timeout 10 "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" ||
    E2E_STATUS=$?
[ "$E2E_STATUS" -eq 5 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS without a device, expected 5 (124: still running after 10 s)"; }
grep -qx 'quillet: No device selected!' "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no line for the refused start"; }
[ ! -e "$E2E_APP/rec.wav" ] || fail "rec.wav was written without a device"
echo "no device, stale DISPLAY: the refused start was printed, status 5 after $((($(date +%s%N) - started) / 1000000)) ms"
