#!/usr/bin/env bash
# Installs what is missing, builds the recorder and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
BIN="$PWD/${BUILD_DIR:-build}/bin"
# The program finds its icons in the folder it is started from.
cd "$BIN"
exec ./tavora-recorder "$@"
