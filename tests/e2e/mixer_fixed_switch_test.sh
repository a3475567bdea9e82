# A card whose CD input is switched on for good (a read-only switch), with
# the microphone on: a user picks the line input with real key presses
# through the X server. Read from the card afterwards, the line input and
# the fixed CD are the only inputs that record; the CD's switch is never
# written.
# The controls are clicked where the accessibility tree places them (the
# test runs in a session bus of its own).
if [ -z "${QUILLET_A11Y_SESSION:-}" ]; then
    exec env QUILLET_A11Y_SESSION=1 dbus-run-session -- bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh" "$1"
[ -f "${QUILLET_SHAPE_PLUGIN:-}" ] || fail "QUILLET_SHAPE_PLUGIN names no plugin"
e2e_start_x
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1

# The lines are Line, CD and Mic, in that order; Mic records at the start.
cat >"$E2E_WORK/asound.conf" <<CONF
ctl_type.quillet_shape { lib "$QUILLET_SHAPE_PLUGIN" }
pcm.!default { type null }
ctl.!default {
  type quillet_shape
  shape "fixed"
  log "$E2E_WORK/writes"
  state "$E2E_WORK/state"
}
CONF
export ALSA_CONFIG_PATH="$E2E_WORK/asound.conf"
: >"$E2E_WORK/writes"

e2e_start_on_card
# Within the five-second countdown: the list opens on a click, and the
# keyboard moves from Mic past CD to Line.
e2e_click "$PID" 'combo box' 'Line:'
e2e_wait_for_list
xdotool key Up Up Return
e2e_wait_card_state 'Line Capture Switch = 1 1'
e2e_wait_card_state 'Mic Capture Switch = 0'
kill -TERM "$PID"
e2e_wait_exit "$PID" 60
e2e_card_state 'Line Capture Switch = 1 1' || fail "the picked input is not switched on"
e2e_card_state 'Mic Capture Switch = 0' || fail "the microphone still records"
e2e_card_state 'CD Capture Switch = 1 1' || fail "the fixed CD switch changed"
if grep -q '^CD Capture Switch' "$E2E_WORK/writes"; then fail "the read-only switch was written"; fi
if grep -q 'refused' "$E2E_WORK/writes"; then cat "$E2E_WORK/writes" >&2; fail "a write was refused"; fi
echo "picked Line with the keyboard; Line and the fixed CD record, the microphone is off"
