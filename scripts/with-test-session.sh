#!/usr/bin/env bash
# Runs a command inside a private desktop session made for the tests, and
# tears the session down afterwards:
#   - Xvfb at 1920x1080x24 on a display number it finds free (any DISPLAY
#     already set is replaced), xcompmgr so translucent windows are real, openbox for EWMH;
#   - a private PulseAudio daemon whose default sink is a null sink
#     ("speakers") and whose default source is a 440 Hz sine ("testmic");
#   - a private session bus (for the file manager's FileManager1 service);
#   - a private HOME and XDG_RUNTIME_DIR.
set -uo pipefail

SESSION=$(mktemp -d "${TMPDIR:-/tmp}/tavora-session.XXXXXX")
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

# ---- display
# Xvfb picks a free display number itself and writes it to the file: choosing
# one here could race with another session started at the same moment, and a
# server that then failed to start would leave this session on the other's
# display.
# -noreset: otherwise the server resets when its last client (the check below)
# leaves, and closes the window manager and compositor that connected meanwhile.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$SESSION/display" >"$SESSION/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for 15 test -s "$SESSION/display" || { echo "Xvfb did not start" >&2; cat "$SESSION/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$SESSION/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XAUTHORITY
wait_for 15 xdpyinfo || { echo "Xvfb did not start" >&2; cat "$SESSION/xvfb.log" >&2; exit 1; }

xcompmgr >"$SESSION/xcompmgr.log" 2>&1 &
PIDS+=($!)
openbox --sm-disable >"$SESSION/openbox.log" 2>&1 &
PIDS+=($!)
openbox_failed() {
  echo "openbox did not start" >&2
  kill -0 "${PIDS[-1]}" 2>/dev/null || echo "(it has exited)" >&2
  cat "$SESSION/openbox.log" "$SESSION/xcompmgr.log" >&2
  exit 1
}
wait_for 15 xprop -root -notype _NET_SUPPORTING_WM_CHECK || openbox_failed
wait_for 15 sh -c 'xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || openbox_failed

# ---- private user folders
export HOME="$SESSION/home"
export XDG_RUNTIME_DIR="$SESSION/runtime"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
unset PULSE_SERVER

# ---- session bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$SESSION/dbus.log" 2>&1 &
PIDS+=($!)
wait_for 15 test -S "$XDG_RUNTIME_DIR/bus" || { echo "the session bus did not start" >&2; exit 1; }

# ---- sound
pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=speakers" \
  -L "module-sine-source source_name=testmic" >"$SESSION/pulse.log" 2>&1 &
PIDS+=($!)
if wait_for 15 pactl info; then
  pactl set-default-sink speakers
  pactl set-default-source testmic
else
  echo "PulseAudio did not start" >&2; tail -20 "$SESSION/pulse.log" >&2; exit 1
fi

"$@"
