#!/usr/bin/env bash
# Runs one command in a desktop session of its own (services.sh), so a test that spends its time
# waiting need not hold the shared session while it waits.
set -euo pipefail
unset CORVANTA_KEEP_DISPLAY
source "$(dirname "$0")/services.sh"
"$@"
