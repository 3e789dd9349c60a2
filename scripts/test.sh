#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs every test: the
# native unit tests, then the Windows build's unit tests and end-to-end tests
# under Wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== host: native build and unit tests"
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

echo "== windows: cross build, unit and end-to-end tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
