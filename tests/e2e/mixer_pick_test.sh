# A user picks the second input of a card whose inputs each have their own
# capture switch, with real key presses through the X server, and moves the
# volume slider to its end with End: the picked input becomes the only one
# switched on and its own gain moves; the other input's gain stays.
# The controls are clicked where the accessibility tree places them (the
# test runs in a session bus of its own).
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
[ -f "${QUILLET_SHAPE_PLUGIN:-}" ] || fail "QUILLET_SHAPE_PLUGIN names no plugin"
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

# The first input ("Line") is on at start, the second ("Mic") off.
cat >"$E2E_WORK/asound.conf" <<CONF
ctl_type.quillet_shape { lib "$QUILLET_SHAPE_PLUGIN" }
pcm.!default { type null }
ctl.!default {
  type quillet_shape
  shape "noenum"
  log "$E2E_WORK/writes"
  state "$E2E_WORK/state"
  init { "Line Capture Switch" "1 1" "Mic Capture Switch" "0" }
}
CONF
export ALSA_CONFIG_PATH="$E2E_WORK/asound.conf"
: >"$E2E_WORK/writes"

e2e_start_on_card
# Within the five-second countdown, while the input panel takes input: the
# list opens on a click, and the keyboard picks the item below the current one.
e2e_click "$PID" 'combo box' 'Line:'
e2e_wait_for_list
xdotool key Down Return
e2e_wait_card_state 'Mic Capture Switch = 1'
e2e_click "$PID" slider 'Volume:'
xdotool key End
e2e_wait_card_state 'Mic Capture Volume = 31'
kill -TERM "$PID"
e2e_wait_exit "$PID" 60
e2e_card_state 'Mic Capture Volume = 31' || fail "the slider did not move the picked input's gain"
e2e_card_state 'Mic Capture Switch = 1' || fail "the picked input is not switched on"
e2e_card_state 'Line Capture Switch = 0 0' || fail "the first input is still switched on"
e2e_card_state 'Line Capture Volume = 10 10' || fail "the first input's gain moved"
e2e_card_state 'Capture Switch = 1 1' || fail "the master switch changed"
if grep -q '^Line Capture Volume' "$E2E_WORK/writes"; then fail "the first input's gain was written"; fi
echo "picked Mic with the keyboard; End moved its gain only"
