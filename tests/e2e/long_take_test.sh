# A take past 4 GiB, recorded for real from an unpaced source (a test
# device that delivers a 997 Hz sine as fast as it is read, hours in
# seconds): the take goes on into rec.wav.002.wav without a gap and ends with
# status 0 on SIGTERM; sox and ffprobe read every part without a word, the
# first part keeps the plain header below the limit, every sample of the take
# is the sine's, across the join too, and temprecord.mp3 decodes to the frames
# of all parts together. Needs about 5 GiB of disk; skipped without.
source "$(dirname "$0")/lib.sh" "$1"

needed_kib=$((6 * 1024 * 1024))
free_kib=$(df -Pk "$E2E_WORK" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$needed_kib" ]; then
    echo "SKIPPED: a take past 4 GiB needs 6 GiB free in $E2E_WORK, $((free_kib / 1024)) MiB are"
    exit 0
fi

export HOME="$E2E_WORK/home"
mkdir -p "$HOME"
e2e_alsa_default "pcm_type.quillet_sine { lib \"$QUILLET_SINE_PLUGIN\" }
pcm.!default { type quillet_sine }
ctl.!default { type hw card 0 }"

wav="$E2E_APP/rec.wav"
next="$E2E_APP/rec.wav.002.wav"
started=$(e2e_milliseconds)
"$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$wav" 100000 60
e2e_wait_for_size "$next" 20000000 900
reached=$(e2e_milliseconds)
kill -TERM "$pid"
e2e_wait_exit "$pid" 600
stopped=$(e2e_milliseconds)
[ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/out.log" >&2; fail "exit status $E2E_STATUS, expected 0"; }
[ ! -e "$E2E_APP/rec.wav.003.wav" ] || fail "a third part for a take of less than 8 GiB"

# The first part: the largest file of whole frames, the plain 46-byte header.
[ "$(stat -c %s "$wav")" -eq 4294967294 ] || fail "rec.wav holds $(stat -c %s "$wav") bytes, not 4294967294"
[ "$(head -c 4 "$wav")$(head -c 16 "$wav" | tail -c 8)" = "RIFFWAVEfmt " ] || fail "rec.wav has no plain RIFF header"
[ "$(od -An -tu4 -j16 -N4 "$wav" | tr -d ' ')" = 18 ] || fail "rec.wav's fmt chunk is not the 18-byte record"
[ "$(od -An -c -j38 -N4 "$wav" | tr -d ' ')" = data ] || fail "rec.wav's data chunk does not follow the format"
total=0
for part in "$wav" "$next"; do
    sox -V2 "$part" -n 2>"$E2E_WORK/sox.err" || { cat "$E2E_WORK/sox.err" >&2; fail "sox cannot read $part"; }
    [ ! -s "$E2E_WORK/sox.err" ] || { cat "$E2E_WORK/sox.err" >&2; fail "sox printed messages for $part"; }
    ffprobe -v warning "$part" 2>"$E2E_WORK/ffprobe.err" || { cat "$E2E_WORK/ffprobe.err" >&2; fail "ffprobe cannot read $part"; }
    [ ! -s "$E2E_WORK/ffprobe.err" ] || { cat "$E2E_WORK/ffprobe.err" >&2; fail "ffprobe printed messages for $part"; }
    frames=$(soxi -s "$part")
    [ "$frames" -eq $(( ($(stat -c %s "$part") - 46) / 4 )) ] || fail "$part: the header says $frames frames"
    total=$((total + frames))
done

# Every sample of the take, the join included: the parts played one after
# the other are the device's sine, nothing missing, nothing put in.
read -r breaks checked < <(sox -V2 "$wav" "$next" -t raw - 2>"$E2E_WORK/sox.err" | "$QUILLET_SINE_BREAKS" 997 44100)
[ ! -s "$E2E_WORK/sox.err" ] || { cat "$E2E_WORK/sox.err" >&2; fail "sox printed messages joining the parts"; }
[ "$checked" -eq "$total" ] || fail "the parts gave $checked frames to the check, their headers say $total"
[ "$breaks" -eq 0 ] || fail "the sine breaks at $breaks frames of the take"

mp3_frames=$(ffmpeg -v warning -nostdin -i "$E2E_APP/temprecord.mp3" -f s16le -ac 2 - 2>"$E2E_WORK/ffmpeg.err" | wc -c)
[ ! -s "$E2E_WORK/ffmpeg.err" ] || { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg printed messages for temprecord.mp3"; }
mp3_frames=$((mp3_frames / 4))
[ "$mp3_frames" -eq "$total" ] || fail "temprecord.mp3 decodes to $mp3_frames frames, the parts hold $total"
echo "past 4 GiB: $total frames ($(echo "scale=1; $total / 44100 / 3600" | bc) h of audio) in 2 parts in $(( (reached - started) / 1000 )) s, the MP3 holds them all; the stop took $(( (stopped - reached) / 1000 )) s"
