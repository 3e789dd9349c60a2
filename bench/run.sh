#!/usr/bin/env bash
# The removal benchmark: builds the release uninstall.exe and the peers,
# makes a throwaway Wine prefix, generates the trees once, then times every
# contender on identical copies of them and writes bench/results.md and
# bench/results.png.
#
#   bash bench/run.sh                     # every shape, 3 runs each, idle and busy (about 20 minutes)
#   RUNS=5 SHAPES=app-1k,app-10k bash bench/run.sh
#
# Not part of the tests: timings depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/bench

bash scripts/install-deps.sh --bench

# The bench preset builds into build/bench: the shipped uninstall.exe, as the
# windows preset makes it, and the benchmark's own programs.
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

# Exported, so that bench.py starts Wine the same way.
source scripts/wine-env.sh
export WINEPREFIX=$work/prefix
bash scripts/wine-prefix.sh "$WINEPREFIX"
# One server for the whole benchmark, so that no contender pays for starting
# it: the prefix's server is replaced by one that stays up until the end,
# however the benchmark ends, and Wine's own services are started once more.
"$NUVRA_WINESERVER" -k 2>/dev/null || true
"$NUVRA_WINESERVER" -w 2>/dev/null || true
"$NUVRA_WINESERVER" -p </dev/null >/dev/null 2>&1
trap '"$NUVRA_WINESERVER" -k 2>/dev/null || true' EXIT
"$NUVRA_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true

args=(--prefix "$WINEPREFIX" --programs "$work/bench" --uninstaller "$work/uninstall.exe"
  --templates "$work/trees" --runs "${RUNS:-3}")
if [[ -n ${SHAPES:-} ]]; then
  args+=(--shapes "$SHAPES")
fi
# Twice: on the idle machine, then with one core kept busy. cmd rmdir, far
# from its goal and slow, only on the idle machine.
python3 bench/bench.py "${args[@]}" --load idle --results "$work/results-idle.tsv"
python3 bench/bench.py "${args[@]}" --load busy --results "$work/results-busy.tsv" \
  --contenders "uninstall.exe,std::filesystem::remove_all,rm -rf (Linux),hello-world .exe"
python3 bench/report.py "$work/results-idle.tsv" "$work/results-busy.tsv" \
  --markdown bench/results.md --plot-data "$work/plot.dat" \
  --machine "$(nproc) cores, $(uname -sr), $("$NUVRA_WINE64" --version)"
gnuplot -e "data='$work/plot.dat'; output='bench/results.png'" bench/plot.gnuplot
echo "bench: wrote bench/results.md and bench/results.png"
