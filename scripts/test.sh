#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test, with its own
# headless desktop session (Xvfb, D-Bus, PulseAudio, openbox). Exit status 0 when all pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

echo "== build"
# Line tables are all a CI build's debug info serves (backtraces, sanitizer reports).
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_LINE_TABLES=ON
echo "== build (clang, address + undefined-behaviour sanitizers: the non-GUI parts and the fuzz targets)"
# One tree serves both: the fuzz targets need clang, and a second full tree cost a third of the build.
"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCORVANTA_SANITIZE=ON -DCORVANTA_GUI=OFF -DCORVANTA_BENCH=OFF -DCORVANTA_LINE_TABLES=ON

source "$root/scripts/services.sh"
echo "== session: DISPLAY=$DISPLAY pulse=$(pactl get-default-sink)/$(pactl get-default-source)"

status=0
# Both trees' tests in one pool: the sanitizer build's tests use the cores that the desktop
# tests, which take turns, leave idle. A failure's command line names its tree.
if [[ -n $(cd "$root/build-asan" && ctest -N -L gui | grep 'Test *#') ]]; then
  echo "the sanitizer build has desktop tests; it is not meant to" >&2; exit 1
fi
pool="$root/build-tests"
mkdir -p "$pool"
printf 'subdirs("%s" "%s")\n' "$root/build" "$root/build-asan" >"$pool/CTestTestfile.cmake"
echo "== tests (normal build, and the sanitizer build's)"
(cd "$pool" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" --timeout 600) || status=1
echo "== fuzzing (25 s a target)"
fuzz_dir=$(mktemp -d)
for f in bulk_call_fuzz http_request_parser_fuzz; do
  dict=(); [[ $f == http_request_parser_fuzz ]] && dict=(-dict="$root/tests/fuzz/http_request.dict")
  # A finding fails the run, with the fuzzer's report.
  if (cd "$fuzz_dir" && "$root/build-asan/$f" -max_total_time=25 "${dict[@]}" >"$fuzz_dir/$f.log" 2>&1); then
    echo "$f: $(tail -n 1 "$fuzz_dir/$f.log")"
  else
    tail -n 40 "$fuzz_dir/$f.log"; status=1
  fi
done
rm -rf "$fuzz_dir"
# The package test purges what it installs, also after a failure; this catches a run cut short.
if dpkg-query -W -f '${Status}' corvanta 2>/dev/null | grep -q 'ok installed'; then
  echo "== purging the package left by the package test"
  apt-get -o DPkg::Lock::Timeout=600 purge -y corvanta >/dev/null || status=1
fi
echo "== benchmarks (smoke run; numbers reported, not asserted)"
for b in "$root"/build/bench/*; do
  [[ -x $b && -f $b ]] || continue
  extra=(); [[ ${b##*/} == idle_bench ]] && extra=(--idle_seconds=2 --rounds=1)  # 30 s windows, 5 rounds by hand only
  "$b" --benchmark_min_time=0.05 "${extra[@]}" 2>&1 | grep -v '^\*\*\*' || status=1
done
CORVANTA_BIN="$root/build/corvanta" node "$root/bench/invoke_roundtrip.mjs" 300 || status=1
CORVANTA_BIN="$root/build/corvanta" CORVANTA_UI_DIST="$root/build/ui-dist" CORVANTA_BARE_WEBVIEW="$root/build/bench/helpers/bare_webview" \
  node "$root/bench/ui_bench.mjs" 3 2 || status=1
CORVANTA_BIN="$root/build/corvanta" CORVANTA_HOSTED_BIN="$root/build/corvanta_hosted" CORVANTA_BUILD="$root/build" node "$root/bench/bridge_bench.mjs" 1 || status=1
CORVANTA_BIN="$root/build/corvanta" node "$root/bench/files_view_bench.mjs" 1 || status=1
# 100 calls with 7 trees and 3 s after; the full burst (1,000 calls, 70 trees, 30 s) by hand.
CORVANTA_BIN="$root/build/corvanta" node "$root/bench/memory_burst.mjs" 3 100 7 || status=1
# 15 s windows: each row still shows its figure and a chunk reaches the mock; the long meeting keeps its two minutes for a slope.
CORVANTA_BIN="$root/build/corvanta-e2e" CORVANTA_E2E_PORT="$(cat "$root/build/e2e-port")" node "$root/bench/ui_meeting_bench.mjs" 1 15 || status=1
exit $status
