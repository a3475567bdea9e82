# Shared set-up of the whole-program tests: a copy of the program in a fresh
# folder, and a private PulseAudio server whose default source is a real-time
# sine wave, so ALSA's `default` device records real audio.
# Usage: source lib.sh BINARY_DIR
set -euo pipefail

e2e_bin_dir=$1
E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-XXXXXX")
E2E_APP="$E2E_WORK/app"
mkdir -p "$E2E_APP"
cp "$e2e_bin_dir/quillet" "$E2E_APP/"
[ -f "$e2e_bin_dir/liblameencshim.so" ] && cp "$e2e_bin_dir/liblameencshim.so" "$E2E_APP/"
export QT_QPA_PLATFORM=offscreen
E2E_PULSE_PID=
E2E_MOUNTS=()

e2e_cleanup() {
    [ -n "$E2E_PULSE_PID" ] && kill "$E2E_PULSE_PID" 2>/dev/null && wait "$E2E_PULSE_PID" 2>/dev/null
    local mount
    for mount in "${E2E_MOUNTS[@]}"; do umount "$mount" 2>/dev/null || true; done
    rm -rf "$E2E_WORK"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the sound server with a sine source of the given frequency (default 1000 Hz).
e2e_start_pulse() {
    local frequency=${1:-1000}
    export XDG_RUNTIME_DIR="$E2E_WORK/xdg"
    export HOME="$E2E_WORK/home"
    mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    cat > "$E2E_WORK/pulse.pa" <<PA
load-module module-native-protocol-unix
load-module module-null-sink sink_name=nullsink
load-module module-sine-source source_name=sine frequency=$frequency rate=44100
set-default-source sine
set-default-sink nullsink
PA
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        -F "$E2E_WORK/pulse.pa" >"$E2E_WORK/pulse.log" 2>&1 &
    E2E_PULSE_PID=$!
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    cat "$E2E_WORK/pulse.log" >&2
    fail "the sound server did not start"
}

# Waits until FILE exists and is larger than BYTES, at most SECONDS.
e2e_wait_for_size() {
    local file=$1 bytes=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        [ -f "$file" ] && [ "$(stat -c %s "$file")" -gt "$bytes" ] && return 0
        sleep 0.1
    done
    fail "$file did not grow past $bytes bytes in $seconds s"
}

# Prints the frequency (Hz) of the strongest bin of the first channel's first second.
e2e_dominant_frequency() {
    sox "$1" -n remix 1 trim 0 1 stat -freq 2>&1 |
        awk 'NF == 2 && $1 ~ /^[0-9.]+$/ && $2 + 0 > best { best = $2 + 0; freq = $1 } END { printf "%d\n", freq }'
}

# Starts a private X server for tests that press buttons as a user would.
e2e_start_x() {
    local display
    for display in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$E2E_WORK/xvfb.log" 2>&1 &
    E2E_X_PID=$!
    export DISPLAY=":$display"
    unset QT_QPA_PLATFORM
    for _ in $(seq 100); do
        xdpyinfo >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "Xvfb did not start"
}
E2E_X_PID=
trap 'e2e_cleanup; [ -n "$E2E_X_PID" ] && kill "$E2E_X_PID" 2>/dev/null; true' EXIT

# Writes SECONDS of a FREQUENCY Hz stereo 16-bit tone at RATE to FILE.
e2e_tone() {
    sox -n -r "${4:-44100}" -c 2 -b 16 "$1" synth "$2" sine "$3" vol 0.5
}

# Number of stereo frames ffmpeg decodes from an MP3 (fails on any decoder message).
e2e_mp3_frames() {
    local pcm="$E2E_WORK/decoded.raw"
    ffmpeg -v warning -nostdin -y -i "$1" -f s16le -ac 2 "$pcm" 2>"$E2E_WORK/ffmpeg.err"
    [ ! -s "$E2E_WORK/ffmpeg.err" ] || { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg printed messages for $1"; }
    echo $(( $(stat -c %s "$pcm") / 4 ))
}

# Mounts a fresh file system of KIB KiB at DIR (a folder that fills up); fails
# where mounting is not permitted.
e2e_small_disk() {
    mkdir -p "$1"
    mount -t tmpfs -o size="$2k" quillet-e2e "$1" 2>/dev/null || return 1
    E2E_MOUNTS+=("$1")
}

# A copy of the program in DIR (created when missing).
e2e_copy_app() {
    mkdir -p "$1"
    cp "$E2E_APP"/quillet "$1/"
    [ -f "$E2E_APP/liblameencshim.so" ] && cp "$E2E_APP/liblameencshim.so" "$1/"
    return 0
}

# Waits at most SECONDS for the visible window named NAME (a pattern) and
# presses Enter in it as a user would; fails when none appears.
e2e_dismiss() {
    local box
    box=$(timeout "$2" xdotool search --sync --onlyvisible --name "$1" | head -1) || fail "no window named $1 appeared"
    xdotool windowfocus --sync "$box"
    xdotool key Return
}

# Waits at most SECONDS for process PID to end; its exit status goes to E2E_STATUS.
e2e_wait_exit() {
    timeout "$2" tail --pid="$1" -f /dev/null || fail "the program did not end within $2 s"
    E2E_STATUS=0
    wait "$1" || E2E_STATUS=$?
}

# TEXT with every character that means something in a grep pattern escaped.
e2e_regex_quote() {
    printf '%s' "$1" | sed 's/[][\.*^$]/\\&/g'
}

# For a program PID started with its standard error in $E2E_WORK/stderr.txt
# that ends through the error report: presses Enter in the report (waiting at
# most BOX_SECONDS for it), waits at most EXIT_SECONDS for the end, and fails
# unless the exit status is 1 and LINE (a grep pattern for the whole line) is
# on standard error.
e2e_expect_report() {
    local pid=$1 line=$2 box_seconds=$3 exit_seconds=$4
    e2e_dismiss '^quillet$' "$box_seconds"
    e2e_wait_exit "$pid" "$exit_seconds"
    [ "$E2E_STATUS" -eq 1 ] || fail "exit status $E2E_STATUS after the report, expected 1"
    grep -qx -- "$line" "$E2E_WORK/stderr.txt" ||
        { cat "$E2E_WORK/stderr.txt" >&2; fail "not on standard error: $line"; }
}

# For a program that ended (E2E_STATUS) with its output in $E2E_WORK/out.log:
# fails unless it ended with status 0 and left in DIR a valid rec.wav and a
# temprecord.mp3 that decodes to rec.wav's length. WHAT names the case.
e2e_expect_recording_kept() {
    local dir=$1 what=$2
    [ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/out.log" >&2; fail "$what: exit status $E2E_STATUS"; }
    e2e_check_wav "$dir/rec.wav"
    [ "$(e2e_mp3_frames "$dir/temprecord.mp3")" -eq "$(soxi -s "$dir/rec.wav")" ] ||
        fail "$what: temprecord.mp3 does not hold the recording"
}

# Fails unless WAV is a 16-bit stereo file whose header agrees with its size.
e2e_check_wav() {
    local wav=$1 data_bytes
    [ "$(soxi -b "$wav")" = 16 ] && [ "$(soxi -c "$wav")" = 2 ] || fail "$wav is not 16-bit stereo"
    data_bytes=$(( $(stat -c %s "$wav") - 46 ))
    [ "$(soxi -s "$wav")" -eq $((data_bytes / 4)) ] || fail "$wav: header says $(soxi -s "$wav") frames, the file holds $data_bytes data bytes"
    e2e_decoders_agree "$wav"
}

# Fails unless sox and ffmpeg both read WAV to its end without a message and
# agree on its length; the last frame is decoded on its own as well. (A plain
# WAVEFORMATEX names no speaker layout: ffmpeg is told not to guess one.)
e2e_decoders_agree() {
    local wav=$1 sox_frames ffmpeg_raw="$E2E_WORK/agree.raw"
    sox -V2 "$wav" -n 2>"$E2E_WORK/sox.err" || { cat "$E2E_WORK/sox.err" >&2; fail "sox cannot read $wav"; }
    [ ! -s "$E2E_WORK/sox.err" ] || { cat "$E2E_WORK/sox.err" >&2; fail "sox printed messages for $wav"; }
    sox_frames=$(soxi -s "$wav")
    # ffmpeg has nothing to decode in a file without audio, and says so.
    [ "$sox_frames" -gt 0 ] || return 0
    ffmpeg -nostdin -v warning -guess_layout_max 0 -y -i "$wav" -f s16le "$ffmpeg_raw" 2>"$E2E_WORK/ffmpeg.err" ||
        { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg cannot read $wav"; }
    [ ! -s "$E2E_WORK/ffmpeg.err" ] || { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg printed messages for $wav"; }
    [ $(($(stat -c %s "$ffmpeg_raw") / 4)) -eq "$sox_frames" ] ||
        fail "$wav: ffmpeg decodes $(($(stat -c %s "$ffmpeg_raw") / 4)) frames, sox $sox_frames"
    ffmpeg -nostdin -v warning -guess_layout_max 0 -sseof -0.05 -i "$wav" -f null - 2>"$E2E_WORK/ffmpeg.err" ||
        { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg cannot decode the end of $wav"; }
    [ ! -s "$E2E_WORK/ffmpeg.err" ] || { cat "$E2E_WORK/ffmpeg.err" >&2; fail "ffmpeg printed messages for the end of $wav"; }
}
