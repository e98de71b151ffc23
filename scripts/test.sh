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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON -DTARVEX_BUILD_TESTS=ON -DTARVEX_SHARED_LIBS=ON
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The script-engine fuzz target must keep building (clang, libFuzzer); a short
# pass over its seed scripts checks that it runs. Long fuzzing is run by hand.
TARVEX_JOBS=$jobs scripts/fuzz.sh 0
build-fuzz/fuzz/script_engine_fuzz -runs=0 fuzz/corpus/script_engine
for name in json_record xml_record csv_record v2_json_record v2_xml_record v2_csv_record v2_guards held_file \
  promotion_rules; do
  build-fuzz/fuzz/${name}_fuzz -runs=0 fuzz/corpus/$name
done

for target in http_head rest_query script_envelope tarvex_cfg; do
  build-fuzz/fuzz/${target}_fuzz -runs=0 fuzz/corpus/$target
done
