#!/usr/bin/env bash
# Makes the Debian 13 root that Wine 10 runs in (Debian 12's C library is too
# old for it), when it is missing or unfinished, and does nothing when it is
# whole. Debian's own debootstrap makes it from the package mirror this
# machine already uses, then Debian 13's apt installs Wine and nothing else:
# a few minutes and 1.2 GB the first time. Needs root.
#
#   bash scripts/wine10/make-root.sh
#
# The root is machine-wide, at the one place scripts/wine-env.sh names, so
# every checkout and every run shares it. Runs that find it missing at once
# make it one at a time (a lock beside it): the others wait and reuse it.
# An interrupted run leaves either a half-made tree beside the root, which
# the next run throws away and makes again, or a root without its stamp,
# whose packages the next run installs again; a root counts as whole only
# once its stamp lists exactly the packages below.
set -euo pipefail

# shellcheck source=scripts/wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../wine-env.sh"
root=$NUVRA_WINE10_ROOT
stamp=$root/.nuvra-packages
# What the tests run in the root: Wine's loader, server and Windows side.
# tmux and everything else the tests use stay on the host.
packages=(wine wine64)

whole() { [[ -f $stamp && $(<"$stamp") == "${packages[*]}" ]]; }

if whole; then
  echo "wine10-root: using $root"
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "wine10-root: $root is missing or unfinished; making it needs root" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  echo "wine10-root: debootstrap is missing (bash scripts/install-deps.sh)" >&2
  exit 1
fi

mkdir -p -- "$(dirname -- "$root")"
exec 9>"$root.lock"
flock 9
if whole; then
  echo "wine10-root: using $root (made meanwhile by another run)"
  exit 0
fi

# Everything that mounts (debootstrap mounts /proc and /sys in the new tree;
# apt's scripts want /proc and /dev) runs in a mount namespace of its own:
# its mounts are never seen outside it and go with its last process, however
# it ends, so a half-made tree never has anything mounted in it.
in_namespace() { unshare --mount --propagation private -- "$@"; }
log=$root.log
if [[ ! -d $root ]]; then
  # The first mirror of the machine's own sources.
  mirror=$(awk '$1 == "URIs:" { print $2; exit }' /etc/apt/sources.list.d/debian.sources \
    2>/dev/null || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  partial=$root.partial
  rm -rf --one-file-system -- "$partial"
  echo "wine10-root: making $root from $mirror (a few minutes; log: $log)"
  if ! in_namespace debootstrap --variant=minbase trixie "$partial" "$mirror" >"$log" 2>&1; then
    tail -n 20 -- "$log" >&2
    echo "wine10-root: debootstrap failed; the next run starts again" >&2
    exit 1
  fi
  mv -- "$partial" "$root"
fi

echo "wine10-root: installing ${packages[*]} in $root"
# shellcheck disable=SC2016 # expanded by the inner shell
if ! in_namespace bash -c '
  set -e
  root=$1
  shift
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  chroot "$root" dpkg --configure -a
  chroot "$root" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive chroot "$root" \
    apt-get install -y -qq --no-install-recommends "$@"
  chroot "$root" apt-get clean
' _ "$root" "${packages[@]}" >>"$log" 2>&1; then
  tail -n 20 -- "$log" >&2
  echo "wine10-root: installing ${packages[*]} failed; the next run tries again" >&2
  exit 1
fi
# Wine 10 wants XDG_RUNTIME_DIR to name a folder of its user's with mode 0700
# and complains on the terminal otherwise; the host's is not in the root.
install -d -m 0700 -- "$root$NUVRA_WINE10_RUNTIME_DIR"
printf '%s\n' "${packages[*]}" >"$stamp"
echo "wine10-root: $root is ready ($(du -sh -- "$root" | cut -f1))"
