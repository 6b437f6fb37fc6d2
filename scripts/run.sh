#!/usr/bin/env bash
# Sets up, builds and starts the program. With no display it starts a private Xvfb session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [[ -z ${DISPLAY:-} ]]; then
  echo "run: no display; starting the program under a private Xvfb session (DISPLAY is printed below)"
  source "$root/scripts/services.sh"
  echo "run: DISPLAY=$DISPLAY"
fi
status=0
"$root/build/corvanta" "$@" || status=$?
exit $status
