#!/usr/bin/env bash
# Runs one fuzz target: first every input of the seed corpus, then new ones
# for NUVRA_FUZZ_SECONDS seconds (default 5). New interesting inputs and any
# crashing input go to WORK_DIR, never into the committed seeds.
#
#   run.sh TARGET SEED_DIR WORK_DIR
set -euo pipefail

target=$1
seeds=$2
work=$3
seconds=${NUVRA_FUZZ_SECONDS:-5}

mkdir -p "$work/corpus" "$work/artifacts"
# -runs bounds the work on a fast machine as -max_total_time does on a slow
# one; -max_len covers every seed with room for growth.
exec "$target" \
  -max_total_time="$seconds" \
  -runs=$((seconds * 400000)) \
  -max_len=4096 \
  -timeout=10 \
  -rss_limit_mb=2048 \
  -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" \
  "$work/corpus" "$seeds"
