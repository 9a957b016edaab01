#!/usr/bin/env bash
# Installs what is missing for building and running the recorder (nothing of
# the tests), builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DTAVORA_REQUIRE_TESTS=OFF
BIN="$PWD/${BUILD_DIR:-build}/bin"
# The program finds its icons in the folder it is started from.
cd "$BIN"
exec ./tavora-recorder "$@"
