# Which platform the window goes to. On a Wayland desktop (a headless Weston
# here) the window maps with the desktop entry's app id and records; with
# Qt's Wayland plugin missing the start is refused (status 4) rather than
# recorded on no screen at all. A platform the user chose is kept even where
# an X display is there.
source "$(dirname "$0")/lib.sh" "$1"
e2e_start_pulse 1000
wav="$E2E_APP/rec.wav"

weston --backend=headless-backend.so --socket=quillet-wayland --idle-time=0 --no-config \
    >"$E2E_WORK/weston.log" 2>&1 &
WESTON_PID=$!
e2e_until "test -S '$XDG_RUNTIME_DIR/quillet-wayland'" || { cat "$E2E_WORK/weston.log" >&2; fail "Weston did not start"; }
trap 'e2e_cleanup; kill "$WESTON_PID" 2>/dev/null; true' EXIT

# 1. Wayland with Qt's plugin: the compositor is told the app id, maps the
#    window (a buffer attached to it once configured) and the take records.
#    The protocol log (WAYLAND_DEBUG) is what the compositor was sent.
# (Qt's Wayland plugin leaves its protocol objects to the process's end and is
# unloaded before a leak check could name it: in a sanitizer build this run
# does not count leaks; every other run does.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    WAYLAND_DISPLAY=quillet-wayland WAYLAND_DEBUG=client "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/wayland.log" &
pid=$!
e2e_watch "$pid" "$E2E_WORK/out.log"
e2e_wait_for_size "$wav" 100000 30
kill -TERM "$pid"
e2e_wait_exit "$pid" 60
[ "$E2E_STATUS" -eq 0 ] || { grep -v '^\[' "$E2E_WORK/wayland.log" >&2; fail "on Wayland: exit status $E2E_STATUS"; }
e2e_expect_recording_kept "$E2E_APP" "on Wayland"
grep -q 'xdg_toplevel@[0-9]*\.set_app_id("org\.morvane\.quillet")' "$E2E_WORK/wayland.log" ||
    fail "the window was given no app id org.morvane.quillet"
grep -q 'xdg_toplevel@[0-9]*\.set_title("Morvane Quillet Recorder")' "$E2E_WORK/wayland.log" ||
    fail "no toplevel window named Morvane Quillet Recorder"
awk '/xdg_surface@[0-9]+\.ack_configure/ { configured = 1 } configured && /wl_surface@[0-9]+\.attach\(wl_buffer@/ { mapped = 1 }
     END { exit !mapped }' "$E2E_WORK/wayland.log" || fail "the window was configured but never given a buffer: it did not map"
echo "Wayland: the window mapped with app id org.morvane.quillet and recorded $(soxi -D "$wav") s"

# 2. The same desktop without Qt's Wayland plugin. The program reads its
#    plugins from a copy of Qt's plugin folder with every Wayland part left
#    out, named by a qt.conf beside the executable (Qt tries its own folder
#    after any QT_PLUGIN_PATH, so no variable can hide a plugin).
qt_plugins=$(qtpaths6 -query QT_INSTALL_PLUGINS)
plugins="$E2E_WORK/plugins"
mkdir -p "$plugins/platforms"
for entry in "$qt_plugins"/*; do
    case ${entry##*/} in platforms | wayland-*) ;; *) ln -s "$entry" "$plugins/" ;; esac
done
for entry in "$qt_plugins"/platforms/*; do
    case ${entry##*/} in libqwayland-*) ;; *) ln -s "$entry" "$plugins/platforms/" ;; esac
done
printf '[Paths]\nPlugins=%s\n' "$plugins" >"$E2E_APP/qt.conf"
# The copy is what Qt reads: asked for Wayland by name, it offers no such plugin.
E2E_STATUS=0
QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=quillet-wayland timeout 20 "$E2E_APP/quillet" wav2mp3 >/dev/null 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
available=$(grep '^Available platform plugins are: ' "$E2E_WORK/stderr.txt") && [[ $available != *wayland* ]] ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "the Wayland plugin is not hidden (status $E2E_STATUS)"; }
rm -f "$wav" "$E2E_APP/temprecord.mp3"
E2E_STATUS=0
WAYLAND_DISPLAY=quillet-wayland timeout 20 "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 4 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "without the plugin: exit status $E2E_STATUS, expected 4 (124: still running)"; }
expected="quillet: cannot open a window on the display quillet-wayland (is Qt's platform plugin for it installed?); not recording without one"
[ "$(cat "$E2E_WORK/stderr.txt")" = "$expected" ] ||
    { cat "$E2E_WORK/stderr.txt" >&2; fail "standard error is not the one line: $expected"; }
[ ! -e "$wav" ] || fail "rec.wav was written with no window to show"
echo "Wayland without the plugin: refused with status 4 and one line, no rec.wav"
rm "$E2E_APP/qt.conf"

# 3. A live X display and the user's own QT_QPA_PLATFORM=offscreen: the
#    user's platform holds, so the start without a device is answered on
#    standard error and ends with the no-device status, as offscreen runs do.
e2e_start_x
printf '\n' >"$E2E_WORK/nothing.conf"
E2E_STATUS=0
ALSA_CONFIG_PATH="$E2E_WORK/nothing.conf" QT_QPA_PLATFORM=offscreen timeout 20 "$E2E_APP/quillet" \
    >"$E2E_WORK/out.log" 2>"$E2E_WORK/stderr.txt" || E2E_STATUS=$?
[ "$E2E_STATUS" -eq 5 ] || { cat "$E2E_WORK/stderr.txt" >&2; fail "exit status $E2E_STATUS, expected 5 (124: still running)"; }
grep -qx 'quillet: No device selected!' "$E2E_WORK/stderr.txt" || { cat "$E2E_WORK/stderr.txt" >&2; fail "no line for the refused start"; }
echo "live DISPLAY with QT_QPA_PLATFORM=offscreen: the user's platform held, status 5"
