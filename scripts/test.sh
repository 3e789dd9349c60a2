#!/usr/bin/env bash
# Installs what is missing, then runs every check, quickest first: the
# formatting, the native unit tests, the static analysers, the unit tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each
# fuzz target, and last the Windows build's unit and end-to-end tests under
# Wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== format: clang-format"
bash scripts/check.sh format

echo "== host: native build and unit tests"
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host

echo "== static analysis: cppcheck and clang-tidy"
bash scripts/check.sh cppcheck
bash scripts/check.sh tidy

echo "== asan: unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

echo "== fuzz: each fuzz target over its seed corpus, then 5 seconds of new inputs"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

echo "== windows: cross build, unit and end-to-end tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
