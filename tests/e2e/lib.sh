# Shared set-up of the whole-program tests: a copy of the program in a fresh
# folder, and a private sound server (PulseAudio, or PipeWire when
# QUILLET_SOUND_SERVER=pipewire) whose default source is a real-time sine
# wave, so ALSA's `default` device records real audio.
# Usage: source lib.sh BINARY_DIR
set -euo pipefail

# A test that fails says where: a command that fails under `set -e` is named
# with its line and status (in the helpers too: -E carries the trap into
# functions), an exit with no message names the command it ended in, and the
# guard below stops a test whose time runs out, saying so, before the test
# runner kills it without a word.
set -E
E2E_REPORTED=
# Writes to variable VAR where the command running now stands, as "script
# line N" followed by the helpers it is inside; SKIP frames (the reporting
# functions themselves) are left out.
e2e_place() {  # VAR SKIP
    local -n e2e_place_out=$1
    local skip=$2 last=$((${#FUNCNAME[@]} - 1)) i
    e2e_place_out="${BASH_SOURCE[last]##*/} line ${BASH_LINENO[last - 1]}"
    for ((i = last - 1; i > skip; i--)); do
        e2e_place_out+=", in ${FUNCNAME[i]} (${BASH_SOURCE[i]##*/} line ${BASH_LINENO[i - 1]})"
    done
}
e2e_on_error() {  # STATUS
    # Only the test's own shell reports: a command substitution runs without
    # -e (what fails there is judged by the command that uses its output), a
    # subshell that fails is named as the command that ran it, and where -e
    # is off (the tidying up) nothing fails the test.
    [[ $- == *e* ]] && [ "$BASHPID" = "$$" ] || return 0
    local where
    e2e_place where 1
    E2E_REPORTED=1
    echo "FAIL: $where: \`$BASH_COMMAND\` exited with status $1" >&2
}
trap 'e2e_on_error $?' ERR

e2e_bin_dir=$1
E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-XXXXXX")
E2E_APP="$E2E_WORK/app"
mkdir -p "$E2E_APP"
# A test that reads the accessibility tree runs in a session bus of its own
# (QUILLET_A11Y_SESSION), whose accessibility bus would listen in the shared
# ~/.cache/at-spi: there the bus of a test beside this one takes its place,
# and takes it away when that test ends. It listens in the test's runtime
# folder instead (which the sound server shares).
if [ -n "${QUILLET_A11Y_SESSION:-}" ]; then
    export XDG_RUNTIME_DIR="$E2E_WORK/xdg"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    dbus-update-activation-environment XDG_RUNTIME_DIR
fi
cp "$e2e_bin_dir/quillet" "$E2E_APP/"
[ -f "$e2e_bin_dir/liblameencshim.so" ] && cp "$e2e_bin_dir/liblameencshim.so" "$E2E_APP/"
# As a script on a server starts it: no display and no platform chosen, so the
# program picks the offscreen one itself. Tests that need a window start an X
# server (e2e_start_x); tests that want a platform set QT_QPA_PLATFORM.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
E2E_PULSE_PID=
E2E_SERVER_PID=
E2E_SESSION_PID=
E2E_MOUNTS=()

# Every process the test starts inherits E2E_TOKEN; whatever still carries it
# when the test ends (the program under test, an X server, a sound server, a
# helper) is ended with it. A guard does the same when the test itself is
# killed (a timeout of the test runner), which runs no trap.
export E2E_TOKEN="quillet-e2e-$$-$RANDOM$RANDOM"
e2e_kill_tagged() {  # SIGNAL, sparing the PIDs that follow
    local entry pid spare
    for entry in $(grep -lzx "E2E_TOKEN=$E2E_TOKEN" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${entry#/proc/}; pid=${pid%/environ}
        for spare in "${@:2}"; do [ "$pid" = "$spare" ] && continue 2; done
        kill "-$1" "$pid" 2>/dev/null || true
    done
    return 0
}
# The test runner ends a test that runs out of its time (E2E_TIMEOUT seconds,
# from the runner) with SIGKILL, which leaves nothing said: 20 s before then
# the guard names on the test's standard error what still runs, and ends it:
# the command the test waits on fails, and the ERR trap names its line.
e2e_time_out_report() {
    local entry pid
    echo "FAIL: out of time ($E2E_TIMEOUT s); ending what still runs:"
    for entry in $(grep -lzx "E2E_TOKEN=$E2E_TOKEN" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${entry#/proc/}; pid=${pid%/environ}
        [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
        echo "  $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
}
(
    trap - ERR
    trap '' TERM INT HUP
    deadline=
    [[ ${E2E_TIMEOUT:-} =~ ^[0-9]+$ ]] && deadline=$((SECONDS + E2E_TIMEOUT - 20))
    while kill -0 $$ 2>/dev/null; do
        [ -n "$deadline" ] && [ "$SECONDS" -ge "$deadline" ] && {
            deadline=
            e2e_time_out_report >"/proc/$$/fd/2" 2>/dev/null
            e2e_kill_tagged TERM $$ "$BASHPID"
            # A test that waited on none of them.
            sleep 5
            kill -TERM $$ 2>/dev/null
        }
        sleep 1
    done
    e2e_kill_tagged TERM "$BASHPID"
    sleep 2
    e2e_kill_tagged KILL "$BASHPID"
) </dev/null >/dev/null 2>&1 &
E2E_GUARD_PID=$!

e2e_cleanup() {
    local status=$? pid
    # Whatever fails while tidying up must not change how the test ended.
    set +e
    trap - ERR
    if [ "$status" -ne 0 ] && [ -z "$E2E_REPORTED" ]; then
        echo "FAIL: the test ended with status $status in \`$BASH_COMMAND\`" >&2
    fi
    # The program's event log, for tests that keep one (e2e_run_logged).
    [ -f "$E2E_WORK/syslog.txt" ] && cat "$E2E_WORK/syslog.txt" >&2
    e2e_kill_tagged TERM $$ "$BASHPID" "$E2E_GUARD_PID"
    for pid in "$E2E_SESSION_PID" "$E2E_SERVER_PID" "$E2E_PULSE_PID"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    local mount
    # A program that has not ended yet keeps its disk busy: detach it all the same.
    for mount in "${E2E_MOUNTS[@]}"; do umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true; done
    rm -rf "$E2E_WORK"
}
trap e2e_cleanup EXIT

fail() {
    E2E_REPORTED=1
    echo "FAIL: $*" >&2
    exit 1
}

# Starts the sound server with a sine source of the given frequency (default 1000 Hz).
# The server's sine source hands over seconds ahead of real time; with
# E2E_PACED=1 the default source is instead the monitor of a null sink that a
# sine plays into, which the sink consumes at real time.
e2e_start_pulse() {
    local frequency=${1:-1000} source=sine
    export XDG_RUNTIME_DIR="$E2E_WORK/xdg"
    export HOME="$E2E_WORK/home"
    mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    cat > "$E2E_WORK/pulse.pa" <<PA
load-module module-native-protocol-unix
load-module module-null-sink sink_name=nullsink
load-module module-sine-source source_name=sine frequency=$frequency rate=44100
set-default-sink nullsink
PA
    if [ -n "${E2E_PACED:-}" ]; then
        echo "load-module module-sine sink=nullsink frequency=$frequency" >>"$E2E_WORK/pulse.pa"
        source=nullsink.monitor
    fi
    echo "set-default-source $source" >>"$E2E_WORK/pulse.pa"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        -F "$E2E_WORK/pulse.pa" >"$E2E_WORK/pulse.log" 2>&1 &
    E2E_PULSE_PID=$!
    E2E_SERVER_PID=$E2E_PULSE_PID
    E2E_SINE_FREQUENCY=$frequency
    e2e_alsa_default 'pcm.!default { type pulse }
ctl.!default { type pulse }'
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
        e2e_check_alive "$file to grow past $bytes bytes"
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
# The server picks a free display itself and reports it once it accepts
# connections: tests running side by side never share one. It does not reset
# when its last client leaves: a program started during the reset cannot
# connect, and falls back to no window at all.
e2e_start_x() {
    local display=
    # The shell that starts the server opens its file only when its turn
    # comes, which a loaded machine may give after the first look at it.
    : >"$E2E_WORK/xvfb.display"
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$E2E_WORK/xvfb.display" \
        >"$E2E_WORK/xvfb.log" 2>&1 &
    E2E_X_PID=$!
    for _ in $(seq 600); do
        display=$(cat "$E2E_WORK/xvfb.display" 2>/dev/null)
        [[ $display =~ ^[0-9]+$ ]] && break
        kill -0 "$E2E_X_PID" 2>/dev/null || break
        display=
        sleep 0.1
    done
    [ -n "$display" ] || { cat "$E2E_WORK/xvfb.log" >&2; fail "Xvfb did not start"; }
    export DISPLAY=":$display"
    unset QT_QPA_PLATFORM
    xdpyinfo >/dev/null 2>&1 || fail "Xvfb reported display $DISPLAY but does not answer"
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
    local box=
    for _ in $(seq $(($2 * 10))); do
        box=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$box" ] && break
        e2e_check_alive "a window named $1"
        sleep 0.1
    done
    [ -n "$box" ] || fail "no window named $1 appeared"
    xdotool windowfocus --sync "$box"
    xdotool key Return
}

# Waits at most SECONDS for process PID to end; its exit status goes to E2E_STATUS.
e2e_wait_exit() {
    [ "$1" = "$E2E_WATCHED" ] && E2E_WATCHED=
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
    e2e_watch "$pid" "$E2E_WORK/stderr.txt"
    e2e_dismiss '^quillet$' "$box_seconds"
    e2e_wait_exit "$pid" "$exit_seconds"
    [ "$E2E_STATUS" -eq 1 ] || fail "exit status $E2E_STATUS after the report, expected 1"
    grep -qx -- "$line" "$E2E_WORK/stderr.txt" ||
        { cat "$E2E_WORK/stderr.txt" >&2; fail "not on standard error: $line"; }
}

# For a program that ended (E2E_STATUS) with its output in $E2E_WORK/out.log:
# fails unless it ended with status STATUS (default 0) and left in DIR a valid
# rec.wav and a temprecord.mp3 that decodes to rec.wav's length. WHAT names the case.
e2e_expect_recording_kept() {
    local dir=$1 what=$2 status=${3:-0}
    [ "$E2E_STATUS" -eq "$status" ] || { cat "$E2E_WORK/out.log" >&2; fail "$what: exit status $E2E_STATUS, expected $status"; }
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

# Where the control of program PID whose accessible role is ROLE ("push
# button", "slider"; any when empty) and whose name matches NAME (a regular
# expression for the whole name) lies on the screen, as the accessibility
# tree gives it: prints "X Y WIDTH HEIGHT", waiting for the control to be
# shown. The test runs in a session bus of its own with Qt's tree offered
# (QT_ACCESSIBILITY=1 and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1).
e2e_extents() {  # PID ROLE NAME
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/atspi_lib.py" extents "$@"
}

# Clicks the left button at screen pixel X, Y. (Without --sync: that waits
# for a move, which never comes when the pointer stands there already.)
e2e_click_at() {
    xdotool mousemove "$1" "$2" click 1
}

# Clicks the left button in the middle of a control (arguments as e2e_extents).
e2e_click() {
    local box x y width height
    box=$(e2e_extents "$@") || fail "no $2 named $3 to click"
    read -r x y width height <<<"$box"
    e2e_click_at $((x + width / 2)) $((y + height / 2))
}

# The button that reads "Record", "Record (5)" in the countdown, "Start
# recording" and "Stop recording", for e2e_click PID.
E2E_RECORD_BUTTON=('push button' 'Record( \([0-9]+\))?|Start recording|Stop recording')

# Gives a button (arguments as e2e_extents) the focus without pressing it:
# the press takes the focus, the release off the button clicks nothing.
e2e_focus_button() {
    local box x y width height
    box=$(e2e_extents "$@") || fail "no $2 named $3 to focus"
    read -r x y width height <<<"$box"
    xdotool mousemove $((x + width / 2)) $((y + height / 2)) mousedown 1 \
        mousemove $((x - 5)) $((y - 5)) mouseup 1
}

# The program a test started and waits on: e2e_watch PID [LOG]. While it is
# watched, the helpers that wait for something the program should bring about
# (a file's growth, a window) fail at once when it has ended, naming how it
# ended (exit status or signal) and showing LOG, instead of waiting out their
# time and blaming what did not appear. e2e_wait_exit ends the watch.
E2E_WATCHED=
E2E_WATCHED_LOG=
e2e_watch() {
    E2E_WATCHED=$1
    E2E_WATCHED_LOG=${2:-}
}

# Fails when the watched program has ended; WHAT names what the test waited for.
e2e_check_alive() {
    local pid=$E2E_WATCHED status=0
    { [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; } || return 0
    E2E_WATCHED=
    wait "$pid" || status=$?
    [ -n "$E2E_WATCHED_LOG" ] && [ -s "$E2E_WATCHED_LOG" ] && cat "$E2E_WATCHED_LOG" >&2
    if [ "$status" -gt 128 ]; then
        fail "the program died of SIG$(kill -l $((status - 128))) while the test waited for $1"
    fi
    fail "the program ended with exit status $status while the test waited for $1"
}

# Number of frames where the first channel of WAV (from SKIP seconds on)
# leaves the recurrence of a FREQUENCY Hz sine, x[n+1] = 2 cos(w) x[n] - x[n-1]:
# any input lost or repeated breaks it, however short, as long as no whole
# number of periods fits in the gap (997 Hz at 44100 Hz: none under a second).
e2e_sine_breaks() {
    local wav=$1 frequency=$2 skip=${3:-0.1}
    sox -D "$wav" -t s16 -c 1 - remix 1 trim "$skip" | od -An -v -td2 -w2 |
        awk -v f="$frequency" -v r="$(soxi -r "$wav")" '
            BEGIN { k = 2 * cos(2 * 3.14159265358979 * f / r); n = 0; breaks = 0 }
            { x = $1 + 0
              if (n >= 2 && (x - (k * a - b) > 4 || k * a - b - x > 4)) breaks++
              b = a; a = x; n++ }
            END { print breaks }'
}

# Makes ALSA's default device and control those of DEFINITIONS for every
# program the test starts, through the private home's ALSA configuration: the
# machine's configuration loads it last, after every system file, so the test
# records from the server it started whichever stack owns the machine's
# default. (A file added through ALSA_CONFIG_PATH loses to the system files on
# a program's first open.)
e2e_alsa_default() {
    export XDG_CONFIG_HOME="$HOME/.config"
    unset ALSA_CONFIG_PATH
    mkdir -p "$XDG_CONFIG_HOME/alsa"
    printf '%s\n' "$1" >"$XDG_CONFIG_HOME/alsa/asoundrc"
}

# Prints the folder holding PipeWire's ALSA plugins: the machine's, or the copy
# scripts/install-deps.sh unpacks where they cannot be installed beside
# PulseAudio. Fails when there is none.
e2e_pipewire_alsa_dir() {
    local plugin
    for plugin in /usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so \
        /usr/local/lib/quillet-tests/pipewire-alsa/libasound_module_pcm_pipewire.so; do
        [ -r "$plugin" ] && [ -r "${plugin%/*}/libasound_module_ctl_pipewire.so" ] && { echo "${plugin%/*}"; return 0; }
    done
    fail "PipeWire's ALSA plugins are not installed (scripts/install-deps.sh test)"
}

# Starts a private PipeWire server and its session manager
# (tests/support/pipewire); the default source is PipeWire's real-time test
# sine, whose frequency is fixed at 440 Hz. The session manager makes that
# source, as a desktop's makes the nodes of its cards: it goes away with the
# session manager (E2E_SESSION_PID) and comes back with it.
e2e_start_pipewire() {
    local support plugins
    support="$(cd "$(dirname "${BASH_SOURCE[0]}")/../support/pipewire" && pwd)"
    plugins=$(e2e_pipewire_alsa_dir)
    export XDG_RUNTIME_DIR="$E2E_WORK/xdg" HOME="$E2E_WORK/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
    mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    cp -r "$support/wireplumber" "$XDG_CONFIG_HOME/"
    pipewire -c "$support/pipewire.conf" >"$E2E_WORK/pipewire.log" 2>&1 &
    E2E_SERVER_PID=$!
    e2e_until 'pw-cli info 0' || { cat "$E2E_WORK/pipewire.log" >&2; fail "PipeWire did not start"; }
    wireplumber >"$E2E_WORK/wireplumber.log" 2>&1 &
    E2E_SESSION_PID=$!
    e2e_until 'pw-metadata 0 default.audio.source | grep -q "\"sine\""' ||
        { cat "$E2E_WORK/wireplumber.log" >&2; fail "WirePlumber chose no default source"; }
    E2E_SINE_FREQUENCY=440
    e2e_alsa_default "pcm_type.pipewire { lib \"$plugins/libasound_module_pcm_pipewire.so\" }
ctl_type.pipewire { lib \"$plugins/libasound_module_ctl_pipewire.so\" }
pcm.!default { type pipewire playback_node \"-1\" capture_node \"-1\" }
ctl.!default { type pipewire }"
}

# Runs COMMAND (a shell command) until it succeeds, for at most ten seconds.
e2e_until() {
    for _ in $(seq 100); do
        bash -c "$1" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Starts the sound server QUILLET_SOUND_SERVER names ("pipewire", or PulseAudio
# when unset) with a sine source of FREQUENCY Hz where the server can play it;
# E2E_SINE_FREQUENCY tells the frequency it plays.
e2e_start_server() {
    case "${QUILLET_SOUND_SERVER:-pulseaudio}" in
        pipewire) e2e_start_pipewire ;;
        *) e2e_start_pulse "$@" ;;
    esac
}

# Waits at most SECONDS for a line matching PATTERN (extended) in the event log
# of e2e_run_logged.
e2e_wait_for_log() {
    for _ in $(seq $(($2 * 10))); do
        grep -Eq "$1" "$E2E_WORK/syslog.txt" 2>/dev/null && return 0
        e2e_check_alive "\"$1\" in the event log"
        sleep 0.1
    done
    fail "\"$1\" was not logged within $2 s"
}

e2e_milliseconds() { echo $(($(date +%s%N) / 1000000)); }

# Runs the program (arguments as for it) in the background with its event log
# appended to $E2E_WORK/syslog.txt, each line after the wall-clock time in
# milliseconds (tests/support/SyslogCapture.c); its pid goes to E2E_PID.
e2e_run_logged() {
    [ -n "${QUILLET_SYSLOG_CAPTURE:-}" ] || fail "QUILLET_SYSLOG_CAPTURE names no library"
    # The sanitizer runtime is not the first library when another is preloaded.
    QUILLET_TEST_SYSLOG="$E2E_WORK/syslog.txt" LD_PRELOAD="$QUILLET_SYSLOG_CAPTURE" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        "$E2E_APP/quillet" "$@" >"$E2E_WORK/out.log" 2>&1 &
    E2E_PID=$!
}

# Starts the program in a window on the test card whose state lines the card
# plugin keeps in $E2E_WORK/state (its writes in $E2E_WORK/writes), and gives
# the window the keyboard: PID and WIN name them.
e2e_start_on_card() {
    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    PID=$!
    WIN=$(timeout 20 xdotool search --sync --onlyvisible --name '^Morvane Quillet Recorder$' | head -1) ||
        fail "no window"
    xdotool windowfocus --sync "$WIN"
}

# Waits at most 20 s for the open list of a combo box of the program PID
# started with e2e_start_on_card: a window of its own beside the main one.
e2e_wait_for_list() {
    for _ in $(seq 200); do
        [ "$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | wc -l)" -ge 2 ] && return 0
        kill -0 "$PID" 2>/dev/null || { cat "$E2E_WORK/out.log" >&2; fail "the program ended early"; }
        sleep 0.1
    done
    fail "the list did not open"
}

# Whether the card holds the state line LINE now.
e2e_card_state() { grep -x "$1" "$E2E_WORK/state" >/dev/null; }

# Waits at most 20 s for the card's state line LINE.
e2e_wait_card_state() {
    for _ in $(seq 200); do
        e2e_card_state "$1" && return 0
        kill -0 "$PID" 2>/dev/null || { cat "$E2E_WORK/out.log" >&2; fail "the program ended early"; }
        sleep 0.1
    done
    cat "$E2E_WORK/writes" >&2
    fail "the card never showed: $1"
}
