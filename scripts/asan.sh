#!/usr/bin/env bash
# Builds the recorder and all its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan (or $BUILD_DIR) and runs the
# whole suite inside the private test session, with leak detection on. Any
# report (a bad access, undefined behaviour, a leak at the exit of a test
# program) fails its test. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build-asan}
FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORA_REQUIRE_TESTS=ON \
  -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" >/dev/null
# Half the cores: a sanitized compile takes about twice the memory.
cmake --build "$BUILD_DIR" -j"$(( ($(nproc) + 1) / 2 ))"
export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
exec scripts/with-test-session.sh \
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" "$@"
