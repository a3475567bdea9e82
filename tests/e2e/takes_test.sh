# Every take is kept: three runs in one folder leave three pairs of WAV and
# MP3, the earlier ones under dated names and byte for byte as their run left
# them; a link planted as the take's marker refuses the start.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000

# Records about a second into the program's folder and ends with SIGTERM.
record_once() {
    "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    local pid=$!
    e2e_watch "$pid" "$E2E_WORK/out.log"
    # The earlier take lies under the name until the start moves it aside.
    for _ in $(seq 300); do [ -e "$E2E_APP/rec.wav.recording" ] && break; e2e_check_alive "the take's marker"; sleep 0.1; done
    e2e_wait_for_size "$E2E_APP/rec.wav" 176400 30
    kill -TERM "$pid"
    e2e_wait_exit "$pid" 60
    e2e_expect_recording_kept "$E2E_APP" "run $1"
}

# The dated pairs in the program's folder, one "stamp" a line (rec-STAMP.wav
# with temprecord-STAMP.mp3); fails on a WAV without its MP3 or the reverse.
dated_pairs() {
    local wav stamp mp3
    for wav in "$E2E_APP"/rec-*.wav; do
        [ -e "$wav" ] || continue
        stamp=${wav##*/rec-}; stamp=${stamp%.wav}
        [ -f "$E2E_APP/temprecord-$stamp.mp3" ] || fail "rec-$stamp.wav has no temprecord-$stamp.mp3"
        echo "$stamp"
    done
    for mp3 in "$E2E_APP"/temprecord-*.mp3; do
        [ -e "$mp3" ] || continue
        stamp=${mp3##*/temprecord-}; stamp=${stamp%.mp3}
        [ -f "$E2E_APP/rec-$stamp.wav" ] || fail "temprecord-$stamp.mp3 has no rec-$stamp.wav"
    done
    return 0
}

declare -A wav_sum mp3_sum
for run in 1 2 3; do
    record_once "$run"
    wav_sum[$run]=$(md5sum <"$E2E_APP/rec.wav")
    mp3_sum[$run]=$(md5sum <"$E2E_APP/temprecord.mp3")
    mapfile -t stamps < <(dated_pairs)
    [ "${#stamps[@]}" -eq $((run - 1)) ] || fail "after run $run: ${#stamps[@]} dated pairs, expected $((run - 1))"
done
# Each dated pair is byte for byte one of the earlier runs, each run once.
kept=""
for stamp in "${stamps[@]}"; do
    for run in 1 2; do
        if [ "$(md5sum <"$E2E_APP/rec-$stamp.wav")" = "${wav_sum[$run]}" ]; then
            [ "$(md5sum <"$E2E_APP/temprecord-$stamp.mp3")" = "${mp3_sum[$run]}" ] ||
                fail "temprecord-$stamp.mp3 is not the MP3 of run $run"
            kept="$kept $run"
        fi
    done
done
[ "$(echo $kept | tr ' ' '\n' | sort | tr '\n' ' ')" = "1 2 " ] || fail "the dated pairs are runs$kept, expected 1 and 2"
[ "$(md5sum <"$E2E_APP/rec.wav")" = "${wav_sum[3]}" ] || fail "rec.wav is not the last take"
echo "three runs in one folder: rec.wav, ${stamps[*]/#/rec-} kept with their MP3s"

# A dangling link as the marker: the start is refused with its cause and
# nothing is recorded.
link_app="$E2E_WORK/link"
e2e_copy_app "$link_app"
ln -s "$E2E_WORK/nowhere" "$link_app/rec.wav.recording"
"$link_app/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_wait_exit "$pid" 30
[ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/out.log" >&2; fail "a link as the marker: exit status $E2E_STATUS, expected 4"; }
grep -qxF "quillet: Could not init the encoder: $link_app/rec.wav.recording is a symbolic link" "$E2E_WORK/out.log" ||
    { cat "$E2E_WORK/out.log" >&2; fail "the refusal does not say why"; }
[ ! -s "$link_app/rec.wav" ] && [ ! -e "$link_app/temprecord.mp3" ] || fail "a take was recorded without its marker"
[ ! -e "$E2E_WORK/nowhere" ] || fail "the link was followed"
echo "a dangling link as the marker: the start was refused"
