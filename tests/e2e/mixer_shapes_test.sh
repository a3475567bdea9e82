# The program starts on cards of real shapes (an ALSA control plugin of the
# test tree that logs every write) and is ended before it records: starting
# and idling leave the card's mixer as they found it.
source "$(dirname "$0")/lib.sh" "$1"
[ -f "${QUILLET_SHAPE_PLUGIN:-}" ] || fail "QUILLET_SHAPE_PLUGIN names no plugin"

# Writes an ALSA configuration of its own: the card of SHAPE as the default
# control device, a silent default PCM; INIT lines ("NAME" "VALUES") replace
# the card's starting values.
shape_config() {
    local shape=$1 init=$2
    cat <<CONF
ctl_type.quillet_shape { lib "$QUILLET_SHAPE_PLUGIN" }
pcm.!default { type null }
ctl.!default {
  type quillet_shape
  shape "$shape"
  log "$E2E_WORK/$shape.writes"
  state "$E2E_WORK/$shape.state"
  init { $init }
}
CONF
}

start_up_on() {
    local shape=$1 init=$2
    shape_config "$shape" "$init" >"$E2E_WORK/$shape.conf"
    : >"$E2E_WORK/$shape.writes"
    ALSA_CONFIG_PATH="$E2E_WORK/$shape.conf" "$E2E_APP/quillet" >"$E2E_WORK/out.log" 2>&1 &
    local pid=$!
    # Within the five-second countdown: the window has chosen its device,
    # listed its lines and taken the line's volume.
    sleep 3
    kill -0 "$pid" || { cat "$E2E_WORK/out.log" >&2; fail "$shape: the program ended early"; }
    kill -TERM "$pid"
    e2e_wait_exit "$pid" 20
    if [ -s "$E2E_WORK/$shape.writes" ]; then
        cat "$E2E_WORK/$shape.writes" >&2
        fail "$shape: the start-up wrote to the mixer"
    fi
    echo "$shape ($init): no write at start-up"
}

start_up_on hda ''
start_up_on hda '"Capture Volume" "40 20"'
start_up_on noenum ''
start_up_on usb '"Mic Capture Switch" "0"'
start_up_on pulse '"Capture Switch" "0" "Capture Volume" "98304 98304"'
start_up_on ac97 '"Capture Source" "2 2"'
grep -qx 'Capture Volume = 98304 98304' "$E2E_WORK/pulse.state" || fail "the boosted source lost its boost"
