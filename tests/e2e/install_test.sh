# An installed copy, as a user who cannot write the program's folder: `cmake
# --install` into a DESTDIR lays out the program, its encoder library and its
# desktop files (each clean under its validator); the installed program, run as
# nobody with a home of its own, records into its per-user folder and makes
# the MP3 with the library from the install's library folder.
source "$(dirname "$0")/lib.sh" "$1"
build=$(cd "$1/.." && pwd)
root="$E2E_WORK/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$E2E_WORK/install.log" ||
    { cat "$E2E_WORK/install.log" >&2; fail "cmake --install failed"; }

multiarch=$(gcc -print-multiarch)
shim="$root/usr/lib/$multiarch/quillet/liblameencshim.so"
desktop="$root/usr/share/applications/org.morvane.quillet.desktop"
metainfo="$root/usr/share/metainfo/org.morvane.quillet.metainfo.xml"
for file in "$root/usr/bin/quillet" "$shim" "$desktop" "$metainfo" \
    "$root/usr/share/icons/hicolor/scalable/apps/quillet.svg" "$root/usr/share/man/man1/quillet.1.gz"; do
    [ -f "$file" ] || fail "not installed: ${file#"$root"}"
done
[ "$(stat -c %a "$shim")" = 644 ] || fail "the library is installed with mode $(stat -c %a "$shim")"
[ ! -e "$root/usr/bin/liblameencshim.so" ] || fail "the library is installed beside the program"

# The validators' every message counts, warnings too.
desktop-file-validate "$desktop" >"$E2E_WORK/check.txt" 2>&1 || true
[ ! -s "$E2E_WORK/check.txt" ] || { cat "$E2E_WORK/check.txt" >&2; fail "desktop-file-validate"; }
grep -qx 'Categories=AudioVideo;Audio;Recorder;' "$desktop" || fail "the desktop entry's categories"
appstreamcli validate --no-net --explain "$metainfo" >"$E2E_WORK/check.txt" 2>&1 ||
    { cat "$E2E_WORK/check.txt" >&2; fail "appstreamcli validate"; }
mandoc -T lint -W warning "$root/usr/share/man/man1/quillet.1.gz" >"$E2E_WORK/check.txt" 2>&1 ||
    { cat "$E2E_WORK/check.txt" >&2; fail "mandoc -T lint"; }
echo "installed and validated: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"

# Runs what follows as nobody, whose rights end at its own home (a command,
# not a function, so that a process started in the background is the program).
as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
chmod 755 "$E2E_WORK"
export HOME="$E2E_WORK/home" XDG_RUNTIME_DIR="$E2E_WORK/xdg"
unset XDG_DATA_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# 1. A batch conversion with XDG_DATA_HOME set: its files are in $XDG_DATA_HOME/quillet.
mkdir -p "$HOME/data/quillet"
e2e_tone "$HOME/data/quillet/tempr.wav" 1 1000
chown -R 65534:65534 "$HOME" "$XDG_RUNTIME_DIR"
XDG_DATA_HOME="$HOME/data" "${as_user[@]}" "$root/usr/bin/quillet" wav2mp3 >"$E2E_WORK/out.log" 2>&1 ||
    { cat "$E2E_WORK/out.log" >&2; fail "wav2mp3 of the installed copy"; }
[ "$(e2e_mp3_frames "$HOME/data/quillet/tempr.mp3")" -eq 44100 ] || fail "tempr.mp3 does not hold tempr.wav"
echo "wav2mp3: tempr.mp3 made in \$XDG_DATA_HOME/quillet"

# The manual's first example, as it stands there, on a fresh account (nothing in
# its home yet) with the installed program on the PATH.
fresh="$E2E_WORK/fresh"
mkdir -p "$fresh/work"
e2e_tone "$fresh/work/take.wav" 1 1000
chown -R 65534:65534 "$fresh"
zcat "$root/usr/share/man/man1/quillet.1.gz" | sed -n '/^\.Sh EXAMPLES/,$p' | sed -n '/^\.Bd -literal/,/^\.Ed/{p;/^\.Ed/q}' |
    sed '1d;$d' >"$E2E_WORK/example.sh"
grep -q 'quillet wav2mp3' "$E2E_WORK/example.sh" || fail "the manual's example converts nothing"
(cd "$fresh/work" && HOME="$fresh" PATH="$root/usr/bin:$PATH" "${as_user[@]}" bash -e "$E2E_WORK/example.sh") \
    >"$E2E_WORK/out.log" 2>&1 || { cat "$E2E_WORK/example.sh" "$E2E_WORK/out.log" >&2; fail "the manual's example failed on a fresh account"; }
[ "$(e2e_mp3_frames "$fresh/.local/share/quillet/tempr.mp3")" -eq 44100 ] || fail "the manual's example made no tempr.mp3 of take.wav"
echo "the manual's example on a fresh account: $(tr '\n' ';' <"$E2E_WORK/example.sh")"

# 2. A recording with XDG_DATA_HOME unset, from a sound server of nobody's own.
cat >"$E2E_WORK/pulse.pa" <<PA
load-module module-native-protocol-unix
load-module module-null-sink sink_name=nullsink
load-module module-sine-source source_name=sine frequency=1000 rate=44100
set-default-source sine
set-default-sink nullsink
PA
"${as_user[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -F "$E2E_WORK/pulse.pa" >"$E2E_WORK/pulse.log" 2>&1 &
E2E_PULSE_PID=$!
e2e_alsa_default 'pcm.!default { type pulse }
ctl.!default { type pulse }'
chown -R 65534:65534 "$HOME"
e2e_until 'setpriv --reuid=65534 --regid=65534 --clear-groups pactl info' ||
    { cat "$E2E_WORK/pulse.log" >&2; fail "the sound server did not start"; }

files="$HOME/.local/share/quillet"
"${as_user[@]}" "$root/usr/bin/quillet" >"$E2E_WORK/out.log" 2>&1 &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$files/rec.wav" 176400 30
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
e2e_expect_recording_kept "$files" "the installed copy"
[ "$(stat -c '%U %a' "$files")" = "nobody 700" ] || fail "the files' folder is $(stat -c '%U %a' "$files")"
[ -z "$(find "$root" -name '*.wav' -o -name '*.mp3')" ] || fail "files were written into the installed tree"
echo "recording of the installed copy: $(soxi -D "$files/rec.wav") s in ~/.local/share/quillet, converted"
