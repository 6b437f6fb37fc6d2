#!/usr/bin/env bash
# Configures and builds one tree. Usage: build.sh [--program] <build-dir> [cmake options...]
#   --program  only what the program needs (front end, asset pack, the program), with one
#              progress line per step; nothing is printed when everything is up to date.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
if [[ ${1:-} == --program ]]; then targets=(--target corvanta); shift; fi
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
status=0
if ((${#targets[@]})); then
  # Ninja writes "[n/m] step" lines when its output is not a terminal: show those, and
  # anything else (warnings, errors) as it comes; "no work to do" says nothing to a user.
  set +e
  cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)" 2>&1 \
    | grep --line-buffered -v -e '^ninja: no work to do\.$' -e '^\[0/[0-9]*\] Re-checking globbed directories'
  status=${PIPESTATUS[0]}
  set -e
else
  log=$(mktemp --tmpdir corvanta-build.XXXXXX.log)
  cmake --build "$dir" -- -j"$(nproc)" >"$log" 2>&1 || status=$?
  grep -v -e '^\[' -e '^ninja: no work to do\.$' "$log" || true
  rm -f "$log"
fi
exit "$status"
