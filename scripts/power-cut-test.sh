#!/usr/bin/env bash
# The power-cut test at full length: TarvexV8 runs under the recorder of file operations while
# sessions build and finalise invoices and sales orders over /v1 and /v2, post customers and
# tarvex-config changes Tarvex.cfg; then every moment around each sync, and just after
# each 2xx answer, is cut (200 and more), the program started on what the cut leaves, and every
# write answered 2xx read back. The suite runs the same test with 30 of those moments.
#
#   scripts/power-cut-test.sh            builds build-test (Debug, sanitizers) and runs it
#   TARVEX_POWERCUT_STATES=N             N moments drawn from the seed in place of all of them
#   TARVEX_POWERCUT_SEED=N               the seed of the draws (default 50017)
#   TARVEX_POWERCUT_KEEP=DIR             the recording and a crash state that fails are copied there
#   TARVEX_POWERCUT_BUILD_DIR=DIR        the build to use (default build-test)
# Everything runs on 127.0.0.1 in folders of its own, removed when the test ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TARVEX_POWERCUT_BUILD_DIR:-build-test}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_BUILD_TESTS=ON -DTARVEX_SHARED_LIBS=ON
fi
cmake --build "$build" -j 3 --target TarvexV8 tarvex-config powercut_recorder server_e2e_power_cut_test
TARVEX_POWERCUT_STATES="${TARVEX_POWERCUT_STATES:-all}" TARVEX_POWERCUT_SEED="${TARVEX_POWERCUT_SEED:-50017}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  "$build/tests/server/server_e2e_power_cut_test"
