#!/usr/bin/env bash
# Builds the tests of threads working together with ThreadSanitizer (the tsan
# preset, in build-tsan/) and runs them: the tests labelled concurrency. A race
# or a lock-order inversion fails its test, with both stacks in the output.
# Run on demand, not by scripts/test.sh. Arguments are handed to ctest
# (scripts/tsan.sh -R sessions runs the labelled tests whose names match).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan
cmake --build --preset tsan -j "${TARVEX_JOBS:-4}"
ctest --preset tsan -j "${TARVEX_JOBS:-4}" "$@"
