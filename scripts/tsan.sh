#!/usr/bin/env bash
# Builds the tests whose threads ThreadSanitizer checks (the loopback
# recorder, the sound set-up of both recording workers, the pause; marked
# THREADS in tests/) into ./build-tsan (or $BUILD_DIR) and runs them inside
# the private test session. A report fails its test; the few reports that lie
# wholly inside Qt, libpulse or libtbb are left out by tests/tsan.supp.
# Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
BUILD_DIR=${BUILD_DIR:-build-tsan}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORA_REQUIRE_TESTS=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target tavora_threads_tests
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp ${TSAN_OPTIONS:-}"
exec scripts/with-test-session.sh \
  ctest --test-dir "$BUILD_DIR" -L threads --output-on-failure --timeout 1200 -j"$(nproc)" "$@"
