#!/usr/bin/env bash
# Configures and builds into ./build (or $BUILD_DIR). Arguments go to the
# configure step (scripts/test.sh passes -DTAVORA_REQUIRE_TESTS=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
