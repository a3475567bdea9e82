# Files of the program folder that are missing or cannot be read: the input
# of a batch conversion and the encoder library. Each failure reaches the
# error report (a box the test dismisses as a user would, and a line on
# standard error), the program ends with status 1, and no file of the user's
# is changed or lost.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_x

# Runs COMMAND... as an unprivileged user, so file modes apply even to root.
as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
    else
        "$@"
    fi
}

# Runs a batch conversion in DIR through the command COMMAND (env, or
# as_user), dismisses its report and checks that LINE (a grep pattern for the
# whole line) is on standard error.
expect_report() {
    local dir=$1 line=$2 command=$3
    "$command" "$dir/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
    e2e_expect_report $! "$line" 20 10
    echo "reported: $(grep -x -- "$line" "$E2E_WORK/stderr.txt")"
}

library_of() { e2e_regex_quote "$1/liblameencshim.so"; }

# A folder an unprivileged user may work in, with the program and a tone.
fresh_app() {
    local dir="$E2E_WORK/$1"
    e2e_copy_app "$dir"
    e2e_tone "$dir/tempr.wav" 1 1000
    chmod 755 "$E2E_WORK"
    chmod 777 "$dir"
    echo "$dir"
}

# 1. The input cannot be read.
app=$(fresh_app unreadable-input)
chmod 000 "$app/tempr.wav"
expect_report "$app" 'quillet: error 29672: Unable to open file\.' as_user
chmod 644 "$app/tempr.wav"
[ "$(soxi -s "$app/tempr.wav")" -eq 44100 ] || fail "tempr.wav was changed"

# 2. The input is a folder, which counts as no file.
app=$(fresh_app folder-input)
rm "$app/tempr.wav" && mkdir "$app/tempr.wav"
expect_report "$app" "quillet: error 29676: No Wave File Open: $(e2e_regex_quote "$app/tempr.wav"): not a regular file" env
[ -d "$app/tempr.wav" ] || fail "the folder tempr.wav was removed"

# 3. The encoder library is missing, cannot be read, or is not a library.
app=$(fresh_app missing-library)
rm "$app/liblameencshim.so"
expect_report "$app" "quillet: error 53: File not found: $(library_of "$app")" env
app=$(fresh_app unreadable-library)
chmod 000 "$app/liblameencshim.so"
expect_report "$app" "quillet: error 48: Error in loading DLL $(library_of "$app"): .*Permission denied" as_user
app=$(fresh_app not-a-library)
echo "not a library" >"$app/liblameencshim.so"
expect_report "$app" "quillet: error 48: Error in loading DLL $(library_of "$app"): .*" env
for dir in unreadable-library not-a-library missing-library; do
    [ "$(soxi -s "$E2E_WORK/$dir/tempr.wav")" -eq 44100 ] || fail "$dir: tempr.wav was changed"
done

# 4. Without the library a recording is still kept: the conversion after the
#    stop fails, rec.wav stays whole.
e2e_start_pulse 1000
app=$(fresh_app recording-without-library)
rm "$app/liblameencshim.so"
"$app/quillet" 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_watch "$pid" "$E2E_WORK/stderr.txt"
e2e_wait_for_size "$app/rec.wav" 176400 30
kill -TERM "$pid"
e2e_expect_report "$pid" "quillet: error 53: File not found: $(library_of "$app")" 20 10
e2e_check_wav "$app/rec.wav"
[ "$(soxi -s "$app/rec.wav")" -ge 44100 ] || fail "rec.wav lost the recording"
echo "recording without the library: rec.wav kept with $(soxi -D "$app/rec.wav") s"
