#!/usr/bin/env bash
# The mutation check: every promise in tests/mutants.txt is broken on purpose,
# one mutant at a time, and some test must notice. Each mutant is applied to a
# scratch copy of the work tree (build/mutants/src, never the work tree
# itself), which is built incrementally; a mutant that every test survives
# fails the check, named by its promise.
#
#   bash scripts/mutants.sh          the host unit tests, against every mutant
#                                    that names no end-to-end suite
#   bash scripts/mutants.sh --wine   the Windows build under Wine 8, against
#                                    the mutants that name one (a longer run)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=host
if [[ ${1-} == --wine ]]; then
  mode=wine
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--wine]" >&2
  exit 64
fi

table=tests/mutants.txt
scratch=build/mutants
src=$scratch/src
build=$scratch/$mode

# The scratch copy follows the work tree as it is, committed or not; only
# what differs is copied, so that the build stays incremental between runs.
mkdir -p "$src"
while IFS= read -r -d '' file; do
  if [[ -f $file ]] && ! cmp -s "$file" "$src/$file"; then
    mkdir -p "$src/$(dirname "$file")"
    cp "$file" "$src/$file"
  fi
done < <(git ls-files -z --cached --others --exclude-standard)

if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD/$src CCACHE_NOHASHDIR=1
fi
if [[ $mode == host ]]; then
  cmake -S "$src" -B "$build" --preset host >/dev/null
  target=unit_tests
else
  cmake -S "$src" -B "$build" --preset windows -DNUVRA_WINES=8 >/dev/null
  target=all
fi

if ! cmake --build "$build" --target "$target" >"$scratch/last.log" 2>&1; then
  echo "mutants: the work tree itself does not build: see $scratch/last.log" >&2
  exit 1
fi

# Builds, then runs what may kill the mutant of `suite` (empty: the host unit
# tests); prints the first test that failed, and fails when none did.
killed_by() {
  local suite=$1 log=$scratch/last.log
  cmake --build "$build" --target "$target" >"$log" 2>&1 || {
    echo "(does not build: see $log)"
    return 2
  }
  if [[ -z $suite ]]; then
    # The quick tests first; the every-call sweeps, which take most of the
    # time, only for a mutant that the others miss.
    if GTEST_FAIL_FAST=1 timeout 600 "$build/tests/unit_tests" --gtest_filter=-EveryCall.* \
      >"$log" 2>&1 &&
      GTEST_FAIL_FAST=1 timeout 600 "$build/tests/unit_tests" --gtest_filter=EveryCall.* \
        >"$log" 2>&1; then
      return 1
    fi
    grep -m1 -oP '^\[  FAILED  \] \K\S+' "$log" || echo "the unit tests ended early"
  else
    if ctest --test-dir "$build" -R "^wine8/($suite)\$" --stop-on-failure >"$log" 2>&1; then
      return 1
    fi
    grep -m1 -oP '\d+ - \K\S+(?= \()' "$log" || echo "wine8/$suite"
  fi
}

# Runs one mutant from the table: replaces the one place where `file` holds
# `as_is` with `broken`, and puts the file back afterwards.
survivors=()
mutate() {
  local promise=$1 file=$2 as_is=$3 broken=$4 suite=$5
  if [[ ($mode == host && -n $suite) || ($mode == wine && -z $suite) ]]; then
    return
  fi
  local content without found killer status=0
  content=$(<"$src/$file")
  without=${content//"$as_is"/}
  found=$(((${#content} - ${#without}) / ${#as_is}))
  if [[ $found -ne 1 ]]; then
    echo "mutants: '$as_is' is in $file $found times, not once: $promise" >&2
    exit 1
  fi
  printf '%s\n' "${content/"$as_is"/"$broken"}" >"$src/$file"
  killer=$(killed_by "$suite") || status=$?
  cp "$file" "$src/$file"
  if [[ $status -eq 0 ]]; then
    echo "killed  $promise  ($killer)"
  elif [[ $status -eq 2 ]]; then
    echo "mutants: a mutant that does not build: $promise $killer" >&2
    exit 1
  else
    echo "SURVIVED  $promise  ($file: $broken)"
    survivors+=("$promise")
  fi
}

# The table: records of "key: value" lines, one blank line between them.
promise='' file='' as_is='' broken='' suite=''
flush() {
  if [[ -n $promise ]]; then
    mutate "$promise" "$file" "$as_is" "$broken" "$suite"
  fi
  promise='' file='' as_is='' broken='' suite=''
}
start=$SECONDS
while IFS= read -r line || [[ -n $line ]]; do
  case $line in
    '#'*) ;;
    '') flush ;;
    promise:*) promise=${line#promise: } ;;
    file:*) file=${line#file: } ;;
    as-is:*) as_is=${line#as-is: } ;;
    broken:*) broken=${line#broken: } ;;
    suite:*) suite=${line#suite: } ;;
    *)
      echo "mutants: $table: a line of no known kind: $line" >&2
      exit 1
      ;;
  esac
done <"$table"
flush

echo "mutants: $((SECONDS - start)) s"
if [[ ${#survivors[@]} -gt 0 ]]; then
  printf 'mutants: no test fails when this promise is broken: %s\n' "${survivors[@]}" >&2
  exit 1
fi
