#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite with its
# validators. The Debian package is built and tried on demand (scripts/package.sh):
# it needs a Release build of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/setup-validators.sh
build=${TARVEX_BUILD_DIR:-build-test}
jobs=${TARVEX_JOBS:-$(nproc)}
# The debug-asan preset of CMakePresets.json, in $build.
cmake --preset debug-asan -B "$build"
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The fuzz targets must keep building (clang, libFuzzer); a pass of each over
# its seeds (the tests labelled fuzz) checks that it runs. Long fuzzing is run by hand.
TARVEX_JOBS=$jobs scripts/fuzz.sh 0
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"
