#!/usr/bin/env bash
# The long fuzz run: builds the fuzz targets and runs each for SECONDS
# (default 600), two at a time, starting from its seed corpus. The inputs
# found on the way are kept in build/fuzz/fuzz/work/<target>/corpus, and
# the next run starts from them too; a crashing input is saved in
# build/fuzz/fuzz/work/<target>/artifacts.
#
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]     e.g. scripts/fuzz.sh 3600 paths
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

only=()
if [[ $# -gt 0 ]]; then
  only=(-R "^fuzz_($(IFS='|'; echo "$*"))\$")
fi
NUVRA_FUZZ_SECONDS=$seconds ctest --preset fuzz --timeout $((seconds + 300)) "${only[@]}"
