#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs the script-engine fuzzer.
# Then it runs the record readers (of /v1 and of /v2), what guards /v2's writes (If-Match,
# Idempotency-Keys), the held-file reader, the promotion rules, the HTTP
# head and chunked reader, the REST query, the script envelope and Tarvex.cfg alike.
#   scripts/fuzz.sh [seconds]      run for that long (default 60); 0 only builds
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${TARVEX_FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_BUILD_FUZZ=ON -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_UI=OFF
cmake --build "$build" --target script_engine_fuzz -j "${TARVEX_JOBS:-4}"
# The record readers, the held-file reader and the promotion rules' texts.
readers="json_record xml_record csv_record v2_json_record v2_xml_record v2_csv_record v2_guards held_file promotion_rules"
for name in $readers; do cmake --build "$build" --target "${name}_fuzz" -j "${TARVEX_JOBS:-4}"; done
cmake --build "$build" --target http_head_fuzz rest_query_fuzz script_envelope_fuzz tarvex_cfg_fuzz -j "${TARVEX_JOBS:-4}"
[ "$seconds" -gt 0 ] || exit 0

# The seeds stay untouched; what the run finds goes to a scratch corpus.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/script_engine/* "$corpus"/
"$build/fuzz/script_engine_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -dict=fuzz/script_engine.dict -artifact_prefix="$build/" "$corpus"

# Then each reader for as long, on a scratch copy of its seeds.
for name in $readers; do
  rm -rf "${corpus:?}"/* && cp fuzz/corpus/"$name"/* "$corpus"/
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/${name}-" "$corpus"
done

# The parsers of what clients send and of Tarvex.cfg, each for as long.
for target in http_head rest_query script_envelope tarvex_cfg; do
  scratch=$(mktemp -d)
  cp fuzz/corpus/$target/* "$scratch"/
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=200000 -artifact_prefix="$build/$target-" "$scratch" || { rm -rf "$scratch"; exit 1; }
  rm -rf "$scratch"
done
