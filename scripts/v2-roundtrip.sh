#!/usr/bin/env bash
# A long run of the round-trip test: bodies made from /v2/openapi.json's own schemas
# (seeded), written over /v2 and /v1 to the real server and read back. The test command
# runs a few hundred writes; this runs as many as asked, with a seed of its own.
#   scripts/v2-roundtrip.sh [writes] [seed]   (default 5000 writes over /v2 and 2000 over
#                                              /v1, a seed from the clock, said at the start)
# TARVEX_ROUNDTRIP_BUILD_DIR chooses the build (default build-test, built here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

writes=${1:-5000}
seed=${2:-$(date +%s)}
build=${TARVEX_ROUNDTRIP_BUILD_DIR:-build-test}
if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_BUILD_TESTS=ON
fi
cmake --build "$build" --target server_e2e_v2_roundtrip_test TarvexV8 -j "${TARVEX_JOBS:-4}"
echo "v2-roundtrip: seed $seed, $writes writes over /v2, $((writes * 2 / 5)) over /v1"
TARVEX_ROUNDTRIP_SEED=$seed TARVEX_ROUNDTRIP_WRITES=$writes TARVEX_ROUNDTRIP_V1_WRITES=$((writes * 2 / 5)) \
  TARVEX_ROUNDTRIP_SHOWN=${TARVEX_ROUNDTRIP_SHOWN:-200} QT_QPA_PLATFORM=offscreen \
  "$build/tests/server/server_e2e_v2_roundtrip_test"
