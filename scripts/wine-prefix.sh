#!/usr/bin/env bash
# Makes sure a Wine prefix exists at the given path and keeps one wineserver
# alive for it, so that the tests after this one do not each pay for starting
# a server. Safe to run again and again: an existing prefix is left as it is.
# The Wine is the one NUVRA_WINE names (scripts/wine-env.sh).
#
#   bash scripts/wine-prefix.sh build/windows/wineprefix/wine8
#   NUVRA_WINE=10 bash scripts/wine-prefix.sh build/windows/wineprefix/wine10
set -euo pipefail

if [[ $# -ne 1 || -z $1 ]]; then
  echo "usage: $0 PREFIX_DIR" >&2
  exit 64
fi

prefix=$(realpath -m -- "$1")
# shellcheck source=scripts/wine-lib.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/wine-lib.sh"

# The Wine must start: installed (scripts/install-deps.sh) and, for Wine 10,
# its root made (scripts/wine10/make-root.sh). Why not shows otherwise.
if ! "$wine" --version >/dev/null; then
  echo "wine-prefix: Wine $NUVRA_WINE does not start ($wine)" >&2
  exit 1
fi

export WINEPREFIX=$prefix

# Wine writes user.reg and system.reg once the first boot has completed; a
# prefix without them was interrupted while being made and is booted again.
if [[ ! -f $prefix/system.reg || ! -f $prefix/user.reg ]]; then
  mkdir -p -- "$prefix"
  echo "wine-prefix: creating $prefix"
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
  # The registry reaches the disk only when the server shuts down.
  "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  if [[ ! -f $prefix/system.reg ]]; then
    echo "wine-prefix: wineboot did not create $prefix" >&2
    exit 1
  fi
else
  echo "wine-prefix: using $prefix"
fi

# Wine links the profile's Desktop, Documents and friends to the Linux home
# directory. Whatever runs in this prefix deletes shortcuts from Desktop, so
# the throwaway profile gets folders of its own and the real home stays out
# of reach.
for link in "$prefix"/drive_c/users/*/*; do
  if [[ -L $link ]]; then
    rm -- "$link"
    mkdir -- "$link"
  fi
done

# A second drive letter for the prefix's C: drive, as `subst N: C:\` makes
# on Windows: the end-to-end tests start the uninstaller through it.
ln -sfn ../drive_c "$prefix/dosdevices/n:"

# A server and Wine's own processes for the tests that follow.
settle_prefix
exit 0
