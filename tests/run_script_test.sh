#!/usr/bin/env bash
# A newcomer's run: scripts/run.sh with a private HOME and no display (nor bus, nor sound
# server) starts its own session, shows the window, keeps its files under that HOME, hands a
# second run's sign-in URL to the running program, and stops cleanly on SIGTERM and on Ctrl+C in
# its terminal (a tmux pane here).
# Relies on the build made by the test command (run.sh only checks it is up to date).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
home=$(mktemp -d --tmpdir corvanta-runhome.XXXXXX)
data=$home/.local/share/com.corvanta.assistant
log=$data/logs/corvanta.log
note=$home/.cache/com.corvanta.assistant/headless-session
first=""
tmux=(tmux -S "$home/tmux.sock")
fail() { echo "FAIL: $*"; [[ -f $home/run1.out ]] && sed 's/^/  run1: /' "$home/run1.out"; exit 1; }
cleanup() {
  [[ -n $first ]] && kill -TERM "$first" 2>/dev/null && wait "$first" 2>/dev/null
  "${tmux[@]}" kill-server 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

# What a user would have: a login environment with nothing of a desktop session.
run_sh() { env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 bash "$root/scripts/run.sh" "$@"; }
# Processes of this run, found by the HOME in their environment.
ours() {
  local p
  for p in /proc/[0-9]*; do
    [[ ${p#/proc/} == "$$" ]] && continue
    { tr '\0' '\n' <"$p/environ" | grep -qx "HOME=$home" && echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline")"; } 2>/dev/null
  done
}
wait_for() {  # wait_for <seconds> <command...>
  local secs=$1; shift
  for _ in $(seq $((secs * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# Settings a user already has: still there after the run.
mkdir -p "$data"
echo '{"theme":"dark"}' >"$data/settings.json"

env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 bash "$root/scripts/run.sh" >"$home/run1.out" 2>&1 &
first=$!
wait_for 120 grep -q 'to see the window' "$home/run1.out" || fail "run.sh printed no way to look at the window"
grep -q "import -display :[0-9]* -window root" "$home/run1.out" || fail "no import command"
grep -q "ninja: no work to do" "$home/run1.out" && fail "ninja's idle line reached the user"
display=$(sed -n 's/^DISPLAY=//p' "$note")
[[ -n $display ]] || fail "no session note under the user's cache folder"
wait_for 60 bash -c "DISPLAY=$display xwininfo -root -tree | grep -q '\"Corvanta AI\"'" || fail "no window on $display"
wait_for 30 grep -q 'AudioFeedbackService initialized' "$log" || fail "the log is not under HOME's data folder"

run_sh 'corvanta://oauth/callback?code=c0de&state=st4te' >"$home/run2.out" 2>&1 || fail "second run.sh: status $?"
grep -q 'using the headless session already running' "$home/run2.out" || fail "second run.sh did not join the session"
wait_for 20 grep -q 'Deep link received: corvanta://oauth/callback$' "$log" || fail "the first program got no sign-in URL"
grep -q 'c0de' "$log" && fail "the sign-in code reached the log"

kill -TERM "$first"
status=0
wait "$first" || status=$?
first=""
[[ $status == 0 ]] || fail "run.sh ended with status $status after SIGTERM"
[[ $(grep -c 'Stopping on SIGTERM' "$log") == 1 ]] || fail "expected one stop line in the log"
left=""
for _ in $(seq 50); do left=$(ours); [[ -z $left ]] && break; sleep 0.1; done
[[ -z $left ]] || fail "processes left: $left"
[[ -f $note ]] && fail "the session note outlived the session"
[[ $(cat "$data/settings.json") == '{"theme":"dark"}' ]] || fail "the settings store changed or went away"
[[ -d $data/webview ]] || fail "no web-view data under HOME's data folder"

# Ctrl+C in the terminal reaches the program, which stops as on SIGTERM; the display, bus and
# sound server outlive it (no stream error), and run.sh stops them after.
: >"$log"
printf '#!/bin/bash\nenv -i PATH=%q HOME=%q LANG=C.UTF-8 TERM=xterm bash %q >%q 2>&1\necho $? >%q\n' \
  "$PATH" "$home" "$root/scripts/run.sh" "$home/run3.out" "$home/run3.status" >"$home/term.sh"
"${tmux[@]}" new-session -d -s run -x 120 -y 30 -- bash "$home/term.sh" || fail "no tmux session"
wait_for 120 grep -q 'AudioFeedbackService initialized' "$log" || fail "the program in the terminal did not start"
display=$(sed -n 's/^DISPLAY=//p' "$note")
wait_for 30 bash -c "DISPLAY=$display xwininfo -root -tree | grep -q '\"Corvanta AI\"'" || fail "no window from the terminal's run"
"${tmux[@]}" send-keys -t run C-c
wait_for 30 test -s "$home/run3.status" || fail "run.sh did not end on Ctrl+C: $(cat "$home/run3.out")"
[[ $(cat "$home/run3.status") == 0 ]] || fail "run.sh ended with status $(cat "$home/run3.status") on Ctrl+C: $(cat "$home/run3.out")"
[[ $(grep -c 'Stopping on SIGINT' "$log") == 1 ]] || fail "expected one stop line in the log: $(cat "$log")"
grep -q '\[ERROR\]' "$log" && fail "an error line in the log: $(grep '\[ERROR\]' "$log")"
for _ in $(seq 50); do left=$(ours); [[ -z $left ]] && break; sleep 0.1; done
[[ -z $left ]] || fail "processes left after Ctrl+C: $left"
[[ -f $note ]] && fail "the session note outlived the terminal's session"
echo "PASS"
