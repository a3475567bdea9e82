# Awkward places for the program's files: a read-only program folder, a
# folder where tempr.mp3 should be, and a program folder with a path near
# the system's limit made of names with spaces and non-ASCII characters.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x

# 1. A read-only program folder (an installed copy): the files go to the
#    user's data folder instead, and nothing is written beside the program.
#    A take a crash left there before the folder became read-only is named.
readonly_app="$E2E_WORK/readonly"
e2e_copy_app "$readonly_app"
e2e_tone "$readonly_app/rec.wav" 1 1000
touch "$readonly_app/rec.wav.recording"
left=$(md5sum <"$readonly_app/rec.wav")
if mount --bind "$readonly_app" "$readonly_app" 2>/dev/null; then
    E2E_MOUNTS+=("$readonly_app")
    mount -o remount,bind,ro "$readonly_app"
    user_files="${XDG_DATA_HOME:-$HOME/.local/share}/quillet"
    E2E_APP=$readonly_app e2e_run_logged
    pid=$E2E_PID
    e2e_watch "$pid" "$E2E_WORK/out.log"
    e2e_wait_for_size "$user_files/rec.wav" 176400 60
    kill -TERM "$pid"
    e2e_wait_exit "$pid" 30
    [ "$E2E_STATUS" -eq 0 ] || { cat "$E2E_WORK/out.log" >&2; fail "read-only folder: exit status $E2E_STATUS, expected 0"; }
    [ "$(md5sum <"$readonly_app/rec.wav")" = "$left" ] || fail "the take left in the read-only folder changed"
    [ -s "$user_files/temprecord.mp3" ] || fail "no temprecord.mp3 in $user_files"
    told="an unfinished recording of an earlier run is left in $readonly_app/rec.wav"
    grep -qxF "quillet: $told" "$E2E_WORK/out.log" || { cat "$E2E_WORK/out.log" >&2; fail "standard error does not name the take left behind"; }
    grep -qF "$told" "$E2E_WORK/syslog.txt" || fail "the event log does not name the take left behind"
    echo "read-only folder: recorded into $user_files, named the take left in $readonly_app"
    # The user's data folder read-only as well: the batch conversion's report
    # names the file it could not create and the system's cause.
    e2e_tone "$user_files/tempr.wav" 1 1000
    mount --bind "$user_files" "$user_files"
    E2E_MOUNTS+=("$user_files")
    mount -o remount,bind,ro "$user_files"
    "$readonly_app/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
    e2e_expect_report $! "quillet: error 29872: Unable to open file for writing: $(e2e_regex_quote "$user_files/tempr.mp3.part"): Read-only file system" 20 10
    echo "read-only data folder: $(grep quillet "$E2E_WORK/stderr.txt")"
else
    echo "bind mounts are not permitted here; skipped the read-only folder"
fi

# 2. A folder named tempr.mp3: the batch conversion reports the error and
#    leaves tempr.wav and the folder alone.
e2e_tone "$E2E_APP/tempr.wav" 2 1000
before=$(md5sum <"$E2E_APP/tempr.wav")
mkdir "$E2E_APP/tempr.mp3"
"$E2E_APP/quillet" wav2mp3 2>"$E2E_WORK/stderr.txt" &
pid=$!
e2e_expect_report "$pid" "quillet: error 29872: Unable to open file for writing: $(e2e_regex_quote "$E2E_APP/tempr.mp3"): File exists" 20 10
[ -d "$E2E_APP/tempr.mp3" ] || fail "the folder tempr.mp3 was removed"
[ "$(md5sum <"$E2E_APP/tempr.wav")" = "$before" ] || fail "tempr.wav was changed"
echo "folder as tempr.mp3: $(cat "$E2E_WORK/stderr.txt")"

# 3. A program folder up to 3600 bytes deep, every name with spaces and
#    non-ASCII characters: a recording and a batch conversion work there.
part="Mörvane Qüillet – 録音 with spaces"
name=$part
while [ "$(printf %s "$name $part" | wc -c)" -le 250 ]; do name="$name $part"; done
deep="$E2E_WORK"
while [ "$(printf %s "$deep/$name" | wc -c)" -le 3600 ]; do deep="$deep/$name"; done
e2e_copy_app "$deep"
echo "program folder of $(printf %s "$deep" | wc -c) bytes"
"$deep/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$deep/rec.wav" 176400 30
kill -TERM "$pid"
e2e_wait_exit "$pid" 20
e2e_expect_recording_kept "$deep" "the deep folder"
e2e_tone "$deep/tempr.wav" 2 1000
"$deep/quillet" wav2mp3 || fail "the batch conversion in the deep folder exited with $?"
[ "$(e2e_mp3_frames "$deep/tempr.mp3")" -eq "$(soxi -s "$deep/tempr.wav")" ] || fail "tempr.mp3 in the deep folder is wrong"
echo "deep folder with spaces and non-ASCII names: recording and conversion work"
