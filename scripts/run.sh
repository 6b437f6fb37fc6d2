#!/usr/bin/env bash
# Sets up, builds and starts the program. With no display it starts what is missing of a
# desktop session (Xvfb, a session bus, a sound server), keeps the user's HOME, and leaves a
# note so that a second run.sh (a sign-in URL, say) reaches the running program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
[[ -f $root/build/build.ninja ]] || echo "run: first build of the program (a few minutes; later runs only rebuild what changed)"
"$root/scripts/build.sh" --program "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

source "$root/scripts/services.sh" --functions
note_dir=${XDG_CACHE_HOME:-$HOME/.cache}/com.corvanta.assistant
note=$note_dir/headless-session
SVC_TMP=""
owner=0

stop_started() {
  local rc=$?
  if ((owner)); then
    rm -f "$note"
    svc_stop
    rm -rf "$SVC_TMP"
  fi
  exit $rc
}

# Whether another run.sh's headless session is still up: its script lives and its display answers.
joinable() {
  [[ -f $note ]] || return 1
  local pid display
  pid=$(sed -n 's/^owner=//p' "$note")
  display=$(sed -n 's/^DISPLAY=//p' "$note")
  [[ -n $pid && -n $display ]] && kill -0 "$pid" 2>/dev/null && DISPLAY=$display xdpyinfo >/dev/null 2>&1
}

if [[ -z ${DISPLAY:-} ]]; then
  if joinable; then
    while IFS='=' read -r k v; do [[ $k == owner ]] || export "$k=$v"; done <"$note"
    echo "run: using the headless session already running (DISPLAY=$DISPLAY)"
  else
    SVC_TMP=$(mktemp -d --tmpdir corvanta-run.XXXXXX)
    SVC_OWN_SESSION=1  # Ctrl+C must reach the program first; stop_started ends these after it
    owner=1
    trap stop_started EXIT
    export GDK_BACKEND=x11
    if [[ -z ${XDG_RUNTIME_DIR:-} || ! -d ${XDG_RUNTIME_DIR:-} ]]; then
      export XDG_RUNTIME_DIR=$SVC_TMP/run
      mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
    fi
    started=(Xvfb)
    svc_start_xvfb
    if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} && ! -S $XDG_RUNTIME_DIR/bus ]]; then
      svc_start_bus; started+=("a session bus")
      export NO_AT_BRIDGE=1  # no accessibility bus on a bus nobody else uses
    fi
    echo "autospawn = no" >"$SVC_TMP/probe.conf"  # asking must not start one
    if ! PULSE_CLIENTCONFIG=$SVC_TMP/probe.conf pactl info >/dev/null 2>&1; then
      svc_start_pulse; started+=("a sound server")
      export CORVANTA_RUN_SH_SOUND=1  # its failures' next step is this script again, not a server started by hand
    fi
    command -v openbox >/dev/null && { svc_start_wm; started+=(openbox); }
    mkdir -p "$note_dir"
    {
      echo "owner=$$"
      for k in DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR GDK_BACKEND NO_AT_BRIDGE PULSE_SERVER PULSE_COOKIE PULSE_CLIENTCONFIG; do
        [[ -n ${!k:-} ]] && echo "$k=${!k}"
      done
    } >"$note"
    echo "run: no display, so this script started $(IFS=,; echo "${started[*]}" | sed 's/,/, /g') (DISPLAY=$DISPLAY)"
    echo "run: to see the window:  import -display $DISPLAY -window root /tmp/corvanta.png"
    if command -v x11vnc >/dev/null; then
      # Loopback only, and a one-time password: other users of this machine reach 127.0.0.1 too.
      # x11vnc reads the file and removes it, so the password is on no command line.
      vnc_pass=$(head -c 9 /dev/urandom | base64 | tr '+/' 'xy')
      (umask 077; echo "$vnc_pass" >"$SVC_TMP/vnc.pass")
      svc_spawn x11vnc -display "$DISPLAY" -localhost -passwdfile "rm:$SVC_TMP/vnc.pass" -forever -shared -quiet \
        -autoport 5900 >"$SVC_TMP/vnc.log" 2>&1
      svc_wait "VNC server" 10 grep -q '^PORT=' "$SVC_TMP/vnc.log" && \
        echo "run: or with a VNC viewer on this machine: 127.0.0.1:$(sed -n 's/^PORT=//p' "$SVC_TMP/vnc.log"), password $vnc_pass"
    fi
    echo "run: Ctrl+C (or closing the window) stops the program and what this script started"
  fi
fi

# The program runs in the background so that a signal sent to this script alone reaches it
# too; it stops as when its window closes. It runs in a session of its own, so that a Ctrl+C
# reaches it once, from here: a second SIGINT straight from the terminal could come after its
# handler is gone and end it by the signal.
setsid "$root/build/corvanta" "$@" &
prog=$!
for sig in INT TERM HUP; do trap "kill -$sig $prog 2>/dev/null || true" "$sig"; done
status=0
while :; do
  rc=0
  wait "$prog" || rc=$?
  kill -0 "$prog" 2>/dev/null || { status=$rc; break; }  # else a trapped signal ended the wait
done
exit $status
