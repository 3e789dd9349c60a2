#!/usr/bin/env bash
# The removal benchmark: builds the release uninstall.exe and the peers,
# makes a throwaway Wine prefix, generates the trees once, then times every
# contender on identical copies of them and writes bench/results.md and
# bench/results.png (under Wine 10, bench/results-wine10.md and .png).
#
#   bash bench/run.sh                     # every shape, 3 runs each, idle and busy (about 20 minutes)
#   RUNS=5 SHAPES=app-1k,app-10k bash bench/run.sh
#   NUVRA_WINE=10 bash bench/run.sh       # every contender under Wine 10
#   BASELINE=5a68b84 bash bench/run.sh    # that commit's uninstall.exe beside today's
#
# NUVRA_WINE chooses the Wine that every contender runs under (8, the default,
# or 10: see scripts/wine-env.sh). BESIDE_WINE names a second Wine that runs
# uninstall.exe too, on the 10,000-entry tree only, in the same run: by
# default 10 beside 8, to compare the extended deletion with the classic one;
# empty for none. BASELINE names a commit whose uninstall.exe is built too and
# timed wherever today's is, interleaved with it: what a change costs.
#
# Not part of the tests: timings depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
# How this run was asked for, for the results' first line.
asked=
for variable in NUVRA_WINE RUNS SHAPES BESIDE_WINE BASELINE; do
  if [[ -n ${!variable+set} ]]; then
    value=${!variable}
    if [[ ! $value =~ ^[[:alnum:]_.,:/+-]*$ ]]; then
      value=${value@Q}
    fi
    asked+="$variable=$value "
  fi
done
asked+="bash bench/run.sh"
root=$PWD
work=$root/build/bench

bash scripts/install-deps.sh --bench

# The bench preset builds into build/bench: the shipped uninstall.exe, as the
# windows preset makes it, and the benchmark's own programs.
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null

# The earlier build: that commit's files exported (no work tree, nothing of
# this checkout's state), built by its own bench preset. A commit never
# changes, so a build that finished is kept; one cut short starts again.
baseline_args=()
if [[ -n ${BASELINE:-} ]]; then
  commit=$(git rev-parse --verify --end-of-options "$BASELINE^{commit}")
  source_dir=$root/build/baseline-$commit
  if [[ ! -f $source_dir.built ]]; then
    # Its commit and date given, since git, asked inside the export, would
    # answer for this checkout.
    date=$(git log -1 --format=%ct "$commit")
    rm -rf -- "$source_dir"
    mkdir -p -- "$source_dir"
    git archive --format=tar "$commit" | tar -x -C "$source_dir"
    (cd "$source_dir" &&
      SOURCE_DATE_EPOCH=$date cmake --preset bench -DNUVRA_COMMIT="$commit" >/dev/null &&
      cmake --build build/bench --target uninstall >/dev/null)
    touch -- "$source_dir.built"
  fi
  baseline_args=(--baseline "${commit:0:12}" "$source_dir/build/bench/uninstall.exe")
fi

# Exported, so that bench.py starts Wine the same way.
source scripts/wine-env.sh
beside=${BESIDE_WINE-10}
if [[ $beside == "$NUVRA_WINE" ]]; then
  beside=
fi
if [[ $NUVRA_WINE == 10 || $beside == 10 ]]; then
  bash scripts/wine10/make-root.sh
fi
export WINEPREFIX=$work/prefix-wine$NUVRA_WINE

# Runs its arguments with Wine $1's environment and prefix.
with_wine() {
  local wine=$1
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  NUVRA_WINE=$wine WINEPREFIX=$work/prefix-wine$wine \
    bash -c 'source scripts/wine-env.sh && "$@"' with_wine "$@"
}
# One server for the whole benchmark, so that no contender pays for starting
# it: Wine $1's prefix is made if need be, its server replaced by one that
# stays up until the end, however the benchmark ends, and Wine's own services
# are started once more.
serve() {
  # shellcheck disable=SC2016 # expanded in with_wine's environment
  with_wine "$1" bash -c '
    bash scripts/wine-prefix.sh "$WINEPREFIX"
    "$NUVRA_WINESERVER" -k 2>/dev/null || true
    "$NUVRA_WINESERVER" -w 2>/dev/null || true
    "$NUVRA_WINESERVER" -p </dev/null >/dev/null 2>&1
    "$NUVRA_WINE64" cmd /c exit </dev/null >/dev/null 2>&1 || true'
}
# shellcheck disable=SC2016 # expanded in with_wine's environment
stop_servers() {
  for wine in "$NUVRA_WINE" ${beside:+"$beside"}; do
    with_wine "$wine" bash -c '"$NUVRA_WINESERVER" -k 2>/dev/null || true'
  done
}
trap stop_servers EXIT
serve "$NUVRA_WINE"
machine="$(nproc) cores, $(uname -sr), $("$NUVRA_WINE64" --version)"
beside_args=()
if [[ -n $beside ]]; then
  serve "$beside"
  # shellcheck disable=SC2016 # expanded in with_wine's environment
  beside_wine64=$(with_wine "$beside" bash -c 'printf %s "$NUVRA_WINE64"')
  beside_args=(--beside-wine "$beside" "$beside_wine64" "$work/prefix-wine$beside")
  machine+=" and $("$beside_wine64" --version) beside it"
fi

args=(--prefix "$WINEPREFIX" --programs "$work/bench" --uninstaller "$work/uninstall.exe"
  --templates "$work/trees" --runs "${RUNS:-3}")
if [[ -n ${SHAPES:-} ]]; then
  args+=(--shapes "$SHAPES")
fi
# Twice: on the idle machine, then with one core kept busy. cmd rmdir, far
# from its goal and slow, only on the idle machine.
python3 bench/bench.py "${args[@]}" "${beside_args[@]}" "${baseline_args[@]}" --load idle \
  --results "$work/results-idle.tsv"
python3 bench/bench.py "${args[@]}" "${baseline_args[@]}" --load busy \
  --results "$work/results-busy.tsv" \
  --contenders "uninstall.exe,std::filesystem::remove_all,rm -rf (Linux),hello-world .exe"
# Each Wine takes its own deletion branch, so each keeps its own results:
# bench/results.md for Wine 8, the default, bench/results-wine10.md for 10.
results=bench/results
if [[ $NUVRA_WINE != 8 ]]; then
  results+=-wine$NUVRA_WINE
fi
python3 bench/report.py "$work/results-idle.tsv" "$work/results-busy.tsv" \
  --markdown "$results.md" --plot-data "$work/plot.dat" \
  --machine "$machine" --command "$asked"
gnuplot -e "data='$work/plot.dat'; output='$results.png'" bench/plot.gnuplot
echo "bench: wrote $results.md and $results.png"
