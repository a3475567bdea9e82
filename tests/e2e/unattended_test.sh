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
"${no_display[@]}" "$E2E_APP/quillet" -platform offscreen wav2mp3 >"$E2E_WORK/out.log" 2>&1 &
pid=$!
sleep 1
kill -TERM "$pid" 2>/dev/null || true
e2e_wait_exit "$pid" 10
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
[ "$(grep quillet "$E2E_WORK/stderr.txt")" = "quillet: error 29676: No Wave File Open" ] ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "the report is not one line on standard error"; }
rm "$E2E_APP/tempr.mp3"
echo "missing tempr.wav: status 1 after $((($(date +%s%N) - started) / 1000000)) ms, one line on standard error"

# 4. SIGINT during a long batch conversion cancels it: the partial tempr.mp3
#    is removed and the status is 130.
sparse_silence "$E2E_APP/tempr.wav" $((176400 * 3600 * 3))
"${no_display[@]}" "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_wait_for_size "$E2E_APP/tempr.mp3" 100000 60
kill -INT "$pid"
signalled=$(date +%s%N)
e2e_wait_exit "$pid" 10
[ "$E2E_STATUS" -eq 130 ] || fail "exit status $E2E_STATUS after SIGINT, expected 130"
[ ! -e "$E2E_APP/tempr.mp3" ] || fail "the partial tempr.mp3 was left"
! grep -q "quillet\|converting" "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "the cancelled conversion printed on standard error"; }
echo "SIGINT in the conversion: status 130 after $((($(date +%s%N) - signalled) / 1000000)) ms, tempr.mp3 removed"
rm "$E2E_APP/tempr.wav"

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

# 6. No capture device at all: the refused start is a line on standard error;
#    a signal then ends the program with the no-device status.
printf '\n' >"$E2E_WORK/nothing.conf"
rm -f "$E2E_APP/rec.wav"
ALSA_CONFIG_PATH="$E2E_WORK/nothing.conf" "${no_display[@]}" "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
pid=$!
for _ in $(seq 200); do grep -q 'No device selected!' "$E2E_WORK/stderr.txt" && break; sleep 0.1; done
grep -qx 'quillet: No device selected!' "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no line for the refused start"; }
kill -TERM "$pid"
e2e_wait_exit "$pid" 10
[ "$E2E_STATUS" -eq 5 ] || fail "exit status $E2E_STATUS without a device, expected 5"
[ ! -e "$E2E_APP/rec.wav" ] || fail "rec.wav was written without a device"
echo "no device: the refused start was printed, SIGTERM ended the program with status 5"
