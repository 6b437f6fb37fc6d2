#!/usr/bin/env bash
# Installs what the build, the program and the tests need. Idempotent and quiet when all is there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
export DEBIAN_FRONTEND=noninteractive

mapfile -t pkgs < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js (with npm) for the front end and the WebDriver tests: Debian's, unless one is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  log=$(mktemp --tmpdir corvanta-apt.XXXXXX.log)
  echo "setup: installing ${missing[*]}"
  if ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
    $sudo apt-get update -qq >"$log" 2>&1
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1 || { tail -30 "$log"; exit 1; }
  fi
fi
if ! command -v npm >/dev/null 2>&1; then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null 2>&1 || { echo "setup: cannot install npm"; exit 1; }
fi

# Front-end packages (lock file; offline-safe once installed).
for d in "$root/ui" "$root/tests/e2e"; do
  if [[ -f "$d/package-lock.json" ]]; then
    stamp="$d/node_modules/.corvanta-stamp"
    if [[ ! -f "$stamp" || "$d/package-lock.json" -nt "$stamp" ]]; then
      echo "setup: npm ci in ${d#$root/}"
      (cd "$d" && npm ci --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null) && touch "$stamp"
    fi
  fi
done
