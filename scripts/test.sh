#!/usr/bin/env bash
# Installs what is missing, then runs every check, quickest first: the
# formatting, the native unit tests, the static analysers (of the program's
# layering, the shell scripts, the workflows and the links between the
# Markdown pages too), the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short run of each fuzz target, the Windows build's unit and end-to-end
# tests under Wine 8 and under Wine 10 (which runs in a Debian 13 root, made
# here when missing), and last the release: a second build that must give the
# same bytes, and its signing round trip. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Configures, builds and tests one CMake preset.
preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
  ctest --preset "$1"
}

echo "== format: clang-format"
bash scripts/check.sh format

echo "== host: native build and unit tests, then the mutation check"
preset host
bash scripts/mutants.sh

echo "== static analysis: the layering, shellcheck, cppcheck, clang-tidy, the workflows and the links between the pages"
bash scripts/check.sh layers
bash scripts/check.sh shellcheck
bash scripts/check.sh cppcheck
bash scripts/check.sh tidy
bash scripts/check.sh workflows
bash scripts/check.sh links

echo "== asan: unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
preset asan

echo "== fuzz: each fuzz target over its seed corpus, then 5 seconds of new inputs"
preset fuzz

echo "== windows: cross build, unit and end-to-end tests under Wine 8 and Wine 10"
bash scripts/wine10/make-root.sh
preset windows
# Which deletion each Wine offered, as the tests that probe it stated.
awk '$2 == "Test:" { test = $3 } /the system offers the/ { print test ": " $0 }' \
  build/windows/Testing/Temporary/LastTest.log | sort | uniq -c

echo "== release: rebuilt elsewhere, later, by another user: the same bytes; signed and stripped back"
bash tests/release_test.sh build/windows
