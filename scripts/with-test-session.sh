#!/usr/bin/env bash
# Runs a command inside a private desktop session made for the tests, and
# tears the session down afterwards. A desktop is
#   - Xvfb at 1920x1080x24 on a display number it finds free, xcompmgr so
#     translucent windows are real, openbox for EWMH;
#   - a private PulseAudio daemon whose default sink is a null sink
#     ("speakers") and whose default source is a 440 Hz sine ("testmic");
#   - a private session bus (for the file manager's FileManager1 service);
#   - a private HOME and XDG_RUNTIME_DIR.
# The command runs on the first desktop (any DISPLAY already set is replaced).
# The tests that drive windows or sound devices need a desktop to themselves:
# the session has a few more for them, one per three cores, at most four,
# each described by $TAVORA_TEST_DESKTOPS/<id>.env (see tests/qt_test_main.cpp),
# and a ctest command is given them as its "desktops" resource.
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

# start_desktop DIR: brings a desktop up with its files in DIR and writes the
# variables that lead to it into DIR/env.
start_desktop() {
  local dir=$1
  mkdir -p "$dir"

  # ---- display
  # Xvfb picks a free display number itself and writes it to the file:
  # choosing one here could race with another session started at the same
  # moment, and a server that then failed to start would leave this session
  # on the other's display.
  # -noreset: otherwise the server resets when its last client (the check
  # below) leaves, and closes the window manager and compositor that connected
  # meanwhile.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  PIDS+=($!)
  wait_for 15 test -s "$dir/display" || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; return 1; }
  local display
  display=":$(head -n 1 "$dir/display")"
  local -a x=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XAUTHORITY DISPLAY="$display")
  wait_for 15 "${x[@]}" xdpyinfo || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; return 1; }

  "${x[@]}" xcompmgr >"$dir/xcompmgr.log" 2>&1 &
  PIDS+=($!)
  "${x[@]}" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  PIDS+=($!)
  local openbox=${PIDS[-1]}
  if ! wait_for 15 "${x[@]}" xprop -root -notype _NET_SUPPORTING_WM_CHECK ||
     ! wait_for 15 "${x[@]}" sh -c 'xprop -root -notype _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    echo "openbox did not start" >&2
    kill -0 "$openbox" 2>/dev/null || echo "(it has exited)" >&2
    cat "$dir/openbox.log" "$dir/xcompmgr.log" >&2
    return 1
  fi

  # ---- private user folders
  local home="$dir/home" runtime="$dir/runtime"
  mkdir -p "$home/.config" "$runtime"
  chmod 700 "$runtime"
  local bus="unix:path=$runtime/bus"
  local -a user=(env -u PULSE_SERVER HOME="$home" XDG_RUNTIME_DIR="$runtime"
                 XDG_CONFIG_HOME="$home/.config" PULSE_RUNTIME_PATH="$runtime/pulse"
                 DBUS_SESSION_BUS_ADDRESS="$bus")

  # ---- session bus
  "${user[@]}" dbus-daemon --session --nofork --nopidfile --address="$bus" >"$dir/dbus.log" 2>&1 &
  PIDS+=($!)
  wait_for 15 test -S "$runtime/bus" || { echo "the session bus did not start" >&2; return 1; }

  # ---- sound
  "${user[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --log-target=stderr \
    -L module-native-protocol-unix \
    -L "module-null-sink sink_name=speakers" \
    -L "module-sine-source source_name=testmic" >"$dir/pulse.log" 2>&1 &
  PIDS+=($!)
  if wait_for 15 "${user[@]}" pactl info; then
    "${user[@]}" pactl set-default-sink speakers
    "${user[@]}" pactl set-default-source testmic
  else
    echo "PulseAudio did not start" >&2; tail -20 "$dir/pulse.log" >&2; return 1
  fi

  {
    echo "DISPLAY=$display"
    echo "HOME=$home"
    echo "XDG_RUNTIME_DIR=$runtime"
    echo "XDG_CONFIG_HOME=$home/.config"
    echo "PULSE_RUNTIME_PATH=$runtime/pulse"
    echo "DBUS_SESSION_BUS_ADDRESS=$bus"
  } >"$dir/env"
}

start_desktop "$SESSION/desktop" || exit 1
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XAUTHORITY PULSE_SERVER
while IFS='=' read -r name value; do export "$name=$value"; done <"$SESSION/desktop/env"

# ---- the desktops of their own
COUNT=$(( $(nproc) / 3 ))
(( COUNT < 1 )) && COUNT=1
(( COUNT > 4 )) && COUNT=4
export TAVORA_TEST_DESKTOPS="$SESSION/desktops"
mkdir -p "$TAVORA_TEST_DESKTOPS"
slots=()
for ((id=1; id<=COUNT; id++)); do
  start_desktop "$SESSION/desktop-$id" || exit 1
  cp "$SESSION/desktop-$id/env" "$TAVORA_TEST_DESKTOPS/$id.env"
  slots+=("{\"id\": \"$id\", \"slots\": 1}")
done
SPEC="$TAVORA_TEST_DESKTOPS/resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktops": [%s]}]}\n' \
  "$(IFS=,; echo "${slots[*]}")" >"$SPEC"

if [ "$(basename "${1:-}")" = ctest ]; then
  "$1" --resource-spec-file "$SPEC" "${@:2}"
else
  "$@"
fi
