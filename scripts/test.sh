#!/usr/bin/env bash
# Installs what is missing, builds the recorder and its tests, and runs every
# test inside a private test session (display, window manager, sound server).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/build.sh -DTAVORA_REQUIRE_TESTS=ON
exec scripts/with-test-session.sh \
  ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --timeout 600 -j"$(nproc)" "$@"
