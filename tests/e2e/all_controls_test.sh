# `quillet --all-controls` driven by mouse and keyboard through the X server:
# the rate box filters what is typed into it, the format dialog offers what
# that rate allows, "..." chooses another output file, Enter on the focused
# Record button starts the countdown to the recording and stops it, and the stop
# converts the file just recorded, not an old rec.wav beside the program.
# The controls are found where the accessibility tree places them (the test
# runs in a session bus of its own).
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

e2e_tone "$E2E_APP/rec.wav" 10 440
old_take=$(md5sum <"$E2E_APP/rec.wav")
mkdir -p "$E2E_WORK/takes"

rate_box=(text Samplerate)
browse=('push button' 'Browse for the output file')
select_format=('push button' 'Choose the WAV format')

# Starts the program with --all-controls; sets WIN and PID.
start_all_controls() {
    "$E2E_APP/quillet" --all-controls >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" &
    PID=$!
    WIN=$(timeout 30 xdotool search --sync --onlyvisible --name '^Morvane Quillet Recorder$' | head -1) ||
        fail "no window"
    xdotool windowfocus --sync "$WIN"
}

# Chooses FILE (without .wav) in the file dialog that "..." opens.
choose_output() {
    e2e_click "$PID" "${browse[@]}"
    local dialog
    dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^Save As$' | head -1) || fail "no file dialog"
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 10 "$1"
    xdotool key Return
    for _ in $(seq 50); do xdotool search --onlyvisible --name '^Save As$' >/dev/null 2>&1 || break; sleep 0.1; done
    xdotool windowfocus --sync "$WIN"
}

# Enter on the focused Record button starts the countdown, at whose end the
# recording starts; SECONDS later Enter stops it.
record_by_enter() {
    e2e_focus_button "$PID" "${E2E_RECORD_BUTTON[@]}"
    xdotool key Return
    e2e_wait_for_size "$2" 20000 60
    sleep "$1"
    xdotool windowfocus --sync "$WIN"
    xdotool key Return
}

# 1. The rate box takes 22050 although letters and a sixth digit are typed
#    too; the format dialog then offers IMA ADPCM at 22050 Hz. The stop
#    makes temprecord.mp3 of the recording's length, the file stays, and
#    ffmpeg and sox decode it without a word.
start_all_controls
e2e_click "$PID" "${rate_box[@]}"
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 20 "ax22050"
xdotool key 9 q Home Delete
xdotool type "2"
xdotool key Left Right
e2e_click "$PID" "${select_format[@]}"
chooser=$(timeout 30 xdotool search --sync --onlyvisible --name '^Select WAV output format$' | head -1) ||
    fail "no format dialog"
xdotool windowfocus --sync "$chooser"
xdotool key I Return
ima="$E2E_WORK/takes/ima.wav"
choose_output "$E2E_WORK/takes/ima"
record_by_enter 2 "$ima"
e2e_wait_exit "$PID" 30
[ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS after the IMA ADPCM take"; }
ima_mp3_seconds=$(echo "$(e2e_mp3_frames "$E2E_APP/temprecord.mp3") / 44100" | bc -l)
[ "$(echo "($ima_mp3_seconds - $(soxi -D "$ima"))^2 < 0.01" | bc -l)" = 1 ] ||
    fail "temprecord.mp3 holds $ima_mp3_seconds s, ima.wav $(soxi -D "$ima") s"
[ "$(soxi -r "$ima")" = 22050 ] || fail "ima.wav is at $(soxi -r "$ima") Hz, not the 22050 typed"
[ "$(soxi -e "$ima")" = "IMA ADPCM" ] || fail "ima.wav holds $(soxi -e "$ima")"
sox -V2 "$ima" -n 2>"$E2E_WORK/sox.err" || fail "sox cannot read ima.wav"
[ ! -s "$E2E_WORK/sox.err" ] || { cat "$E2E_WORK/sox.err" >&2; fail "sox warned about ima.wav"; }
# ffmpeg remarks on every IMA ADPCM WAV file (a guessed channel layout,
# several blocks to a packet), sox's own included: it may say no more about
# ours than about one that sox wrote at the same rate and channels.
ffmpeg_messages() {
    ffmpeg -v warning -nostdin -y -i "$1" -f s16le "$2" 2>&1 | sed 's/ @ 0x[0-9a-f]*//'
}
sox -n -r 22050 -c "$(soxi -c "$ima")" -e ima-adpcm "$E2E_WORK/sox_ima.wav" synth 1 sine 440
expected=$(ffmpeg_messages "$E2E_WORK/sox_ima.wav" /dev/null)
messages=$(ffmpeg_messages "$ima" "$E2E_WORK/ffmpeg.raw")
[ "$messages" = "$expected" ] || { echo "$messages" >&2; fail "ffmpeg said more about ima.wav than about sox's own"; }
sox "$ima" -t raw -e signed -b 16 "$E2E_WORK/sox.raw"
# Their decoders round differently, but they find the same samples.
[ "$(stat -c %s "$E2E_WORK/sox.raw")" = "$(stat -c %s "$E2E_WORK/ffmpeg.raw")" ] ||
    fail "sox and ffmpeg decode ima.wav to different lengths"
seconds=$(soxi -D "$ima")
[ "$(echo "$seconds >= 1.5" | bc -l)" = 1 ] || fail "only $seconds s recorded: Enter did not start the recording"
echo "typed 22050, chose IMA ADPCM and ima.wav by mouse and keys, recorded $seconds s by Enter"

# 2. With an old rec.wav beside the program, the stop converts the file just
#    recorded into temprecord.mp3.
start_all_controls
other="$E2E_WORK/takes/other.wav"
choose_output "$E2E_WORK/takes/other"
record_by_enter 2 "$other"
e2e_wait_exit "$PID" 30
[ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS"; }
[ "$(md5sum <"$E2E_APP/rec.wav")" = "$old_take" ] || fail "the old rec.wav was changed"
seconds=$(soxi -D "$other")
mp3="$E2E_APP/temprecord.mp3"
mp3_rate=$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$mp3")
mp3_seconds=$(echo "$(e2e_mp3_frames "$mp3") / $mp3_rate" | bc -l)
[ "$(echo "($mp3_seconds - $seconds)^2 < 0.01" | bc -l)" = 1 ] ||
    fail "temprecord.mp3 holds $mp3_seconds s, the recording $seconds s"
echo "the stop converted other.wav ($seconds s), not the old rec.wav"
