#!/usr/bin/env bash
# Runs one of Wine 10's programs in the Debian 13 root, for a caller on the
# host: started as wine64 or wineserver (the links beside this file), it runs
# /usr/lib/wine/wine64 or /usr/lib/wine/wineserver there, with the caller's
# arguments, environment and working directory, and ends with its status.
#
#   WINEPREFIX=... scripts/wine10/wine64 cmd /c ver
#
# Inside the root, the host's paths that Wine programs are given must mean
# the same: the checkout this file is in (programs, prefixes, scripts) and
# /tmp (where tests make their scratch folders, and where Wine keeps its
# servers' sockets, so that a server started by one call serves the next) are
# mounted at the same paths, with /proc and /dev, which Wine needs. Nothing
# else: /tmp and the checkout hold everything the tests and the benchmark
# touch.
#
# The mounts are made in a mount namespace of this call's own (unshare):
# they exist only for its processes, so no other run sees them or can undo
# them, nothing ever appears mounted on the host, and they are gone once the
# last of those processes ends, however it ends (done, failed, Ctrl+C,
# killed). A wineserver started here keeps its namespace until it exits.
set -euo pipefail

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd -- "$here/../.." && pwd -P)
program=/usr/lib/wine/$(basename -- "$0")
# The root's place, from the caller's environment (scripts/wine-env.sh sets
# it), which is otherwise left as it is: WINEDEBUG=+file, say, reaches Wine.
if [[ -z ${NUVRA_WINE10_ROOT-} || -z ${NUVRA_WINE10_RUNTIME_DIR-} ]]; then
  # shellcheck source=scripts/wine-env.sh
  NUVRA_WINE=10 source "$here/../wine-env.sh"
fi
root=$NUVRA_WINE10_ROOT

if [[ ! -f $root/.nuvra-packages ]]; then
  echo "wine10: no Debian 13 root at $root (bash scripts/wine10/make-root.sh makes it)" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "wine10: entering the Debian 13 root needs root" >&2
  exit 1
fi
cwd=$(pwd -P)
case $cwd/ in
  "$checkout"/* | /tmp/*) ;;
  *)
    echo "wine10: the working directory $cwd is not in the root; use one in $checkout or /tmp" >&2
    exit 1
    ;;
esac

# Runs in the new namespace: mounts, then the program in the root.
enter() {
  local root=$1 checkout=$2 cwd=$3 runtime=$4
  shift 4
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /tmp "$root/tmp"
  if [[ $checkout/ != /tmp/* ]]; then
    mkdir -p -- "$root$checkout"
    mount --bind -- "$checkout" "$root$checkout"
  fi
  # chroot starts in the root's /. HOME and XDG_RUNTIME_DIR name the root's
  # own folders; the rest of the environment is the caller's.
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec chroot "$root" /usr/bin/env HOME=/root XDG_RUNTIME_DIR="$runtime" \
    /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$cwd" "$@"
}

exec unshare --mount --propagation private -- \
  bash -c "set -euo pipefail; $(declare -f enter); enter \"\$@\"" _ \
  "$root" "$checkout" "$cwd" "$NUVRA_WINE10_RUNTIME_DIR" "$program" "$@"
