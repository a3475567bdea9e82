# The command line as a user types it: --help and --version answer on standard
# output and exit 0; anything else than a mode (a typo, an extra word) prints
# the usage on standard error and ends with status 2 at once, without a window
# and without touching rec.wav.
source "$(dirname "$0")/lib.sh" "$1"
echo "the last take" >"$E2E_APP/rec.wav"

# Runs the program with ARGUMENTS...; its status goes to E2E_STATUS, its output
# to out.txt and err.txt. No sound server runs: a start would fail differently.
run() {
    E2E_STATUS=0
    timeout 20 "$E2E_APP/quillet" "$@" >"$E2E_WORK/out.txt" 2>"$E2E_WORK/err.txt" || E2E_STATUS=$?
}

# status, the file that must hold the text, the text (a grep pattern), arguments...
while IFS='|' read -r status stream pattern arguments; do
    eval "set -- $arguments"
    run "$@"
    other=err; [ "$stream" = err ] && other=out
    [ "$E2E_STATUS" -eq "$status" ] || { cat "$E2E_WORK/err.txt" >&2; fail "quillet $arguments: status $E2E_STATUS, expected $status"; }
    grep -q -- "$pattern" "$E2E_WORK/$stream.txt" || { cat "$E2E_WORK/$stream.txt" >&2; fail "quillet $arguments: no '$pattern' on std$stream"; }
    [ ! -s "$E2E_WORK/$other.txt" ] || { cat "$E2E_WORK/$other.txt" >&2; fail "quillet $arguments: std$other is not empty"; }
    [ "$(cat "$E2E_APP/rec.wav")" = "the last take" ] || fail "quillet $arguments: rec.wav was changed"
    echo "quillet $arguments: status $status, $(head -1 "$E2E_WORK/$stream.txt")"
done <<'CASES'
0|out|^  2    the command line was not understood|--help
0|out|^quillet [0-9][0-9.]*$|--version
2|err|^Usage: quillet |--hlep
2|err|^quillet: not understood: record now|record now
2|err|^Usage: quillet |wav2mp3 --all-controls
2|err|^Usage: quillet |-platform offscreen
2|err|^Usage: quillet |--help --version
2|err|^Usage: quillet |''
CASES

# Every exit status the usage names is one the program can end with.
run --help
for status in 0 1 2 3 4 5 6 130; do
    grep -q "^  $status  " "$E2E_WORK/out.txt" || fail "--help does not explain exit status $status"
done
# The usage names every mode and where the files are.
for option in --all-controls wav2mp3 --help --version XDG_DATA_HOME; do
    grep -q -- "$option" "$E2E_WORK/out.txt" || fail "--help does not mention $option"
done
