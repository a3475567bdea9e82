# A WAV that another process keeps appending to while `quillet wav2mp3`
# converts it (its header unfinished, as a recorder that was killed leaves
# it): the conversion takes the length the file has when it starts, so one
# thread and four give MP3s of the same length, that length.
source "$(dirname "$0")/lib.sh" "$1"

seconds=300
sox -n -r 44100 -c 2 -b 16 -e signed -t raw "$E2E_WORK/audio.raw" synth "$seconds" sine 997 vol 0.5
sox -n -r 44100 -c 2 -b 16 -e signed -t raw "$E2E_WORK/more.raw" synth 1 sine 440 vol 0.5

# tempr.wav anew: a 16-bit stereo header whose data size is 0, then the audio.
fresh_wav() {
    { printf 'RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0'
      cat "$E2E_WORK/audio.raw"; } >"$E2E_APP/tempr.wav"
}

# Once the conversion has created its temporary MP3 (it has opened tempr.wav
# by then), appends a second of audio to tempr.wav again and again.
appender() {
    until [ -e "$E2E_APP/tempr.mp3.part" ]; do sleep 0.01; done
    while :; do
        cat "$E2E_WORK/more.raw" >>"$E2E_APP/tempr.wav"
        sleep 0.02
    done
}

declare -A frames bytes
for threads in 1 4; do
    rm -f "$E2E_APP/tempr.mp3"
    fresh_wav
    appender &
    appending=$!
    QUILLET_THREADS=$threads "$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" ||
        { cat "$E2E_WORK/stderr.txt" >&2; fail "the conversion on $threads threads exited with $?"; }
    kill "$appending"
    wait "$appending" 2>/dev/null || true
    grown=$(($(stat -c %s "$E2E_APP/tempr.wav") - 44 - seconds * 176400))
    [ "$grown" -gt 0 ] || fail "tempr.wav did not grow while it converted on $threads threads"
    frames[$threads]=$(e2e_mp3_frames "$E2E_APP/tempr.mp3")
    bytes[$threads]=$(stat -c %s "$E2E_APP/tempr.mp3")
    echo "$threads threads: tempr.wav grew by $((grown / 176400)) s meanwhile; ${frames[$threads]} frames, ${bytes[$threads]} bytes of MP3"
done
[ "${frames[1]}" -eq $((seconds * 44100)) ] || fail "one thread gave ${frames[1]} frames, expected $((seconds * 44100))"
[ "${frames[4]}" -eq "${frames[1]}" ] || fail "four threads gave ${frames[4]} frames, one thread ${frames[1]}"
[ "${bytes[4]}" -eq "${bytes[1]}" ] || fail "four threads gave ${bytes[4]} bytes of MP3, one thread ${bytes[1]}"
echo "a growing tempr.wav converts to its length at the start on 1 and 4 threads"
