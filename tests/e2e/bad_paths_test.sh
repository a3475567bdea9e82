# Awkward places for the program's files: a read-only program folder, a
# folder where tempr.mp3 should be, and a program folder with a path near
# the system's limit made of names with spaces and non-ASCII characters.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
e2e_start_x

visible_windows() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }

# 1. A read-only program folder: the start is refused with a box and nothing
#    is written; a signal while the box is shown still ends the program.
readonly_app="$E2E_WORK/readonly"
e2e_copy_app "$readonly_app"
if mount --bind "$readonly_app" "$readonly_app" 2>/dev/null; then
    E2E_MOUNTS+=("$readonly_app")
    mount -o remount,bind,ro "$readonly_app"
    "$readonly_app/quillet" >"$E2E_WORK/out.log" 2>&1 &
    pid=$!
    e2e_watch "$pid" "$E2E_WORK/out.log"
    for _ in $(seq 200); do
        [ "$(visible_windows 'Morvane Quillet Recorder')" -ge 2 ] && break
        e2e_check_alive "the box after the refused start"
        sleep 0.1
    done
    [ "$(visible_windows 'Morvane Quillet Recorder')" -ge 2 ] || fail "no box after the refused start"
    [ ! -e "$readonly_app/rec.wav" ] || fail "rec.wav appeared in a read-only folder"
    kill -TERM "$pid"
    e2e_wait_exit "$pid" 10
    [ "$E2E_STATUS" -eq 4 ] || fail "SIGTERM with the box shown: exit status $E2E_STATUS, expected 4 (start failed)"
    echo "read-only folder: the start was refused and SIGTERM ended the program with the box shown"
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
e2e_expect_report "$pid" 'quillet: error .*' 20 10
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
