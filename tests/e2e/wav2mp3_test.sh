# `quillet wav2mp3`: converts tempr.wav into tempr.mp3 without a window; without
# tempr.wav it reports the error (in a box the test dismisses as a user would,
# and on standard error) and exits with status 1.
source "$(dirname "$0")/lib.sh" "$1"

e2e_tone "$E2E_APP/tempr.wav" 3 1000
"$E2E_APP/quillet" wav2mp3 || fail "conversion exited with $?"
[ "$(e2e_mp3_frames "$E2E_APP/tempr.mp3")" -eq "$(soxi -s "$E2E_APP/tempr.wav")" ] || fail "tempr.mp3 has the wrong length"
sox -t raw -r 44100 -c 2 -e signed -b 16 "$E2E_WORK/decoded.raw" "$E2E_WORK/decoded.wav"
frequency=$(e2e_dominant_frequency "$E2E_WORK/decoded.wav")
[ "$frequency" -gt 980 ] && [ "$frequency" -lt 1020 ] || fail "decoded tone at $frequency Hz"

# A file only libsndfile decodes for the program: IMA ADPCM, mono, 8000 Hz.
rm "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
sox -n -r 8000 -c 1 -e ima-adpcm "$E2E_APP/tempr.wav" synth 3 sine 1000 vol 0.5
"$E2E_APP/quillet" wav2mp3 || fail "IMA ADPCM conversion exited with $?"
frames=$(e2e_mp3_frames "$E2E_APP/tempr.mp3")
# The length its fact chunk states (sox's count holds the padding of the last block).
fact_at=$(grep -obUa fact "$E2E_APP/tempr.wav" | head -1 | cut -d: -f1)
stated=$(od -An -tu4 -j $((fact_at + 8)) -N4 "$E2E_APP/tempr.wav" | tr -d ' ')
[ "$stated" -eq 24000 ] || fail "sox wrote a fact chunk of $stated frames for 3 s at 8000 Hz"
expected=$((stated * 44100 / 8000))
[ "$frames" -eq "$expected" ] ||
    fail "the IMA ADPCM file became $frames frames of MP3, expected $expected"

# The missing input, under a real X server.
rm "$E2E_APP/tempr.wav" "$E2E_APP/tempr.mp3"
e2e_start_x
"$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
pid=$!
box=$(timeout 30 xdotool search --sync --onlyvisible --name '^quillet$' | head -1) || fail "no error report appeared"
xdotool search --onlyvisible --name 'Morvane Quillet Recorder' >/dev/null && fail "the main window was shown"
kill -0 "$pid" 2>/dev/null || fail "the program ended before the report was dismissed"
# No window manager runs: give the box the focus, then press Enter on the keyboard.
xdotool windowfocus --sync "$box"
xdotool key Return
status=0
timeout 20 tail --pid="$pid" -f /dev/null || fail "the program did not end after the report"
wait "$pid" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -qx "quillet: error 29676: No Wave File Open: $(e2e_regex_quote "$E2E_APP/tempr.wav"): No such file or directory" "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no error line on standard error"; }
[ ! -e "$E2E_APP/tempr.mp3" ] && [ ! -e "$E2E_APP/tempr.mp3.part" ] || fail "an MP3 was left without a tempr.wav"
echo "wav2mp3 converted and reported as expected"
