# Sourced by the test and run scripts: a private desktop session for headless machines.
#   source services.sh              the test session: a private HOME and XDG folders, Xvfb, a
#                                   D-Bus session bus, PulseAudio with a null speaker and a
#                                   virtual microphone, openbox and a notification daemon; all
#                                   stopped on exit. CORVANTA_KEEP_DISPLAY=1 reuses $DISPLAY.
#   source services.sh --functions  only the svc_* functions below (run.sh starts what is missing).
# Every svc_start_* puts its files under $SVC_TMP and its process id on SVC_PIDS. With
# SVC_OWN_SESSION=1 each service runs in a session of its own, out of the terminal's reach: a
# Ctrl+C there goes to the program alone, and whoever started the services stops them after it.

SVC_PIDS=()

svc_spawn() {  # svc_spawn <command...>: in the background, its id on SVC_PIDS
  # setsid needs no fork here (a background job of a script leads no process group), so $! is
  # the service itself.
  if [[ ${SVC_OWN_SESSION:-0} == 1 ]]; then setsid "$@" & else "$@" & fi
  SVC_PIDS+=($!)
}

svc_wait() {  # svc_wait <what> <seconds> <command...>
  local what=$1 secs=$2; shift 2
  for _ in $(seq $((secs * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "services: $what did not come up in ${secs}s" >&2; return 1
}

svc_stop() {  # ends what was started, newest first
  local i p
  for ((i=${#SVC_PIDS[@]}-1; i>=0; i--)); do kill "${SVC_PIDS[i]}" 2>/dev/null || true; done
  for p in "${SVC_PIDS[@]}"; do for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done; done
  SVC_PIDS=()
}

svc_start_xvfb() {
  svc_spawn Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$SVC_TMP/display" >"$SVC_TMP/xvfb.log" 2>&1
  svc_wait "Xvfb" 10 test -s "$SVC_TMP/display"
  export DISPLAY=":$(cat "$SVC_TMP/display")"
  svc_wait "X display" 10 xdpyinfo
}

svc_start_bus() {
  svc_spawn dbus-daemon --session --nofork --address="unix:path=$SVC_TMP/bus" >"$SVC_TMP/dbus.log" 2>&1
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$SVC_TMP/bus"
  svc_wait "session bus" 10 dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus org.freedesktop.DBus.GetId
}

# PulseAudio: default sink "speaker" (null); default source "vmic", fed by playing into "micfeed".
svc_start_pulse() {
  local run=$SVC_TMP/pulse
  export PULSE_SERVER="unix:$run/native" PULSE_COOKIE="$SVC_TMP/pulse-cookie"
  export PULSE_CLIENTCONFIG="$SVC_TMP/pulse-client.conf" PULSE_STATE_PATH="$SVC_TMP/pulse-state" PULSE_RUNTIME_PATH="$run"
  mkdir -p "$run" "$PULSE_STATE_PATH"; chmod 700 "$run"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  cat >"$SVC_TMP/session.pa" <<PA
load-module module-native-protocol-unix socket=$run/native auth-anonymous=1 auth-cookie=$PULSE_COOKIE
load-module module-null-sink sink_name=speaker format=float32le rate=48000 channels=2 sink_properties=device.description=Speaker
load-module module-null-sink sink_name=micfeed format=float32le rate=48000 channels=2 sink_properties=device.description=MicFeed
load-module module-remap-source source_name=vmic master=micfeed.monitor source_properties=device.description=VirtualMic
set-default-sink speaker
set-default-source vmic
PA
  svc_spawn pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n -F "$SVC_TMP/session.pa" \
    --log-target="file:$SVC_TMP/pulse.log" --log-level=notice
  svc_wait "PulseAudio" 10 pactl info
}

svc_start_wm() {
  svc_spawn openbox >"$SVC_TMP/wm.log" 2>&1
  svc_wait "openbox" 10 xprop -root _NET_SUPPORTING_WM_CHECK
}

[[ ${1:-} == --functions ]] && return 0

SVC_TMP=$(mktemp -d --tmpdir corvanta-session.XXXXXX)
export SVC_TMP
export HOME=$SVC_TMP/home XDG_CONFIG_HOME=$SVC_TMP/home/.config XDG_CACHE_HOME=$SVC_TMP/home/.cache \
       XDG_DATA_HOME=$SVC_TMP/home/.local/share XDG_RUNTIME_DIR=$SVC_TMP/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER WEBKIT_INSPECTOR_SERVER
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

svc_cleanup() {
  local rc=$?
  svc_stop
  rm -rf "$SVC_TMP"
  exit $rc
}
trap svc_cleanup EXIT

if [[ ${CORVANTA_KEEP_DISPLAY:-0} != 1 || -z ${DISPLAY:-} ]]; then svc_start_xvfb; fi
svc_start_bus
svc_start_pulse
if [[ ${CORVANTA_NO_WM:-0} != 1 ]]; then svc_start_wm; fi

svc_spawn dunst >"$SVC_TMP/dunst.log" 2>&1
svc_wait "dunst" 10 dunstctl count || true
