#!/usr/bin/env bash
# The crash tests at full length: three sessions build and finalise invoices and sales orders while
# TarvexV8 is killed with SIGKILL at random moments, 200 times, and started again each time; after
# each start every document answered 200 must read back once, held or stored, with its lines.
# Then the same over /v2 with an Idempotency-Key on every write: after each start the write the
# kill left unanswered is sent again with its key, and every write answered before it is sent
# again; each record must be written once and each answer sent again must be the first one.
# The suite runs the same tests with 8 and 6 kills.
#
#   scripts/crash-test.sh                 builds build-test (Debug, sanitizers) and runs it
#   TARVEX_CRASH_KILLS=N                  kills (default 200)
#   TARVEX_CRASH_SEED=N                   the seed of the kill moments (default 39017)
#   TARVEX_CRASH_BUILD_DIR=DIR            the build to use (default build-test)
# Everything runs on 127.0.0.1; the program and its folders are removed when the test ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TARVEX_CRASH_BUILD_DIR:-build-test}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_BUILD_TESTS=ON -DTARVEX_SHARED_LIBS=ON
fi
cmake --build "$build" -j 3 --target TarvexV8 server_e2e_crash_test
TARVEX_CRASH_KILLS="${TARVEX_CRASH_KILLS:-200}" TARVEX_CRASH_SEED="${TARVEX_CRASH_SEED:-39017}" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}" \
  "$build/tests/server/server_e2e_crash_test"
