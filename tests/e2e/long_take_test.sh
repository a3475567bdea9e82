# A take past 4 GiB, recorded for real from an unpaced source (ALSA's file
# plugin over the null device, its input a 997 Hz sine through a pipe, about
# a gigabyte in a few seconds): the take goes on into rec.wav.002.wav without
# a gap and ends with status 0 on SIGTERM; sox and ffprobe read every part
# without a word, the first part keeps the plain header below the limit, the
# sine runs unbroken across the join, and temprecord.mp3 decodes to the
# frames of all parts together. Needs about 5 GiB of disk; skipped without.
source "$(dirname "$0")/lib.sh" "$1"

needed_kib=$((6 * 1024 * 1024))
free_kib=$(df -Pk "$E2E_WORK" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$needed_kib" ]; then
    echo "SKIPPED: a take past 4 GiB needs 6 GiB free in $E2E_WORK, $((free_kib / 1024)) MiB are"
    exit 0
fi

export HOME="$E2E_WORK/home"
mkdir -p "$HOME"
# Ten seconds of a 997 Hz sine are whole periods: repeated, it runs on unbroken.
# Computed sample by sample: sox's synth starts with a short transient, which
# would break the sine at every repeat of the file.
python3 -c '
import math, struct, sys
frames = [round(16384 * math.sin(2 * math.pi * 997 * i / 44100)) for i in range(441000)]
sys.stdout.buffer.write(b"".join(struct.pack("<hh", v, v) for v in frames))
' >"$E2E_WORK/sine.raw"
mkfifo "$E2E_WORK/input"
# Each opening of the device (the device list's probe, the take) reads the
# pipe; a writer cut off by a closed reader starts over.
(while :; do cat "$E2E_WORK/sine.raw" 2>/dev/null || sleep 0.05; done) >"$E2E_WORK/input" &
e2e_alsa_default "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" infile \"$E2E_WORK/input\" format \"raw\" }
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

# The join itself: the last 20 ms of rec.wav and the first 20 ms of the next part.
sox "$wav" "$E2E_WORK/tail.wav" trim -0.02
sox "$next" "$E2E_WORK/head.wav" trim 0 0.02
sox "$E2E_WORK/tail.wav" "$E2E_WORK/head.wav" "$E2E_WORK/join.wav"
breaks=$(e2e_sine_breaks "$E2E_WORK/join.wav" 997 0)
[ "$breaks" -eq 0 ] || fail "the sine breaks $breaks times across the join"

mp3_frames=$(ffmpeg -v warning -nostdin -i "$E2E_APP/temprecord.mp3" -f s16le -ac 2 - 2>"$E2E_WORK/ffmpeg.err" | wc -c)
[ ! -s "$E2E_WORK/ffmpeg.err" ] || { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg printed messages for temprecord.mp3"; }
mp3_frames=$((mp3_frames / 4))
[ "$mp3_frames" -eq "$total" ] || fail "temprecord.mp3 decodes to $mp3_frames frames, the parts hold $total"
echo "past 4 GiB: $total frames ($(echo "scale=1; $total / 44100 / 3600" | bc) h of audio) in 2 parts in $(( (reached - started) / 1000 )) s, the MP3 holds them all; the stop took $(( (stopped - reached) / 1000 )) s"
