# shellcheck shell=bash
# The environment in which the project runs Windows programs under Wine, set
# in this one place. Sourced, it sets it up for the script that sources it,
# which then starts programs with "$NUVRA_WINE64" and manages the server with
# "$NUVRA_WINESERVER"; WINEPREFIX stays the caller's to choose. Run as a
# command, it starts its arguments under Wine in that environment: the cross
# build's test programs run so (the toolchain file's emulator).
#
#   source scripts/wine-env.sh; "$NUVRA_WINE64" cmd /c ver
#   bash scripts/wine-env.sh program.exe [arguments...]
#   NUVRA_WINE=10 bash scripts/wine-env.sh program.exe [arguments...]
#
# NUVRA_WINE chooses the Wine, each standing for the systems that delete the
# way it does:
#   8   Debian 12's own Wine 8 (the default). It refuses the extended
#       disposition (FileDispositionInfoEx), as file systems such as FAT32,
#       exFAT and many network shares do: the classic deletion runs.
#   10  Debian 13's Wine 10, which takes the extended disposition as Windows
#       10 and 11 do on NTFS. It needs Debian 13's C library, so it runs in a
#       Debian 13 root (scripts/wine10/make-root.sh makes it), entered for
#       each program by scripts/wine10/wine64 and wineserver.
# A prefix belongs to one Wine: Wine 10 upgrades a Wine 8 prefix, which Wine 8
# then cannot use.

# Where the Debian 13 root lives: machine-wide, outside any checkout, in the
# place for data that can be made again (only time is lost if it is deleted).
export NUVRA_WINE10_ROOT=/var/cache/nuvra/debian13-wine10
# Inside that root: the XDG_RUNTIME_DIR Wine 10 is given.
export NUVRA_WINE10_RUNTIME_DIR=/run/nuvra-wine

export NUVRA_WINE=${NUVRA_WINE:-8}
case $NUVRA_WINE in
  8)
    # Debian's wine64 package always has its loader and server here; `wine`
    # and `wineserver` are on PATH only when the `wine` package is installed
    # as well.
    export NUVRA_WINE64=/usr/lib/wine/wine64
    export NUVRA_WINESERVER=/usr/lib/wine/wineserver
    # The deletion this Wine is known to offer. Tests that probe what the
    # system offers check their answer against it, so a run meant for one
    # branch cannot pass on the other.
    export NUVRA_DISPOSITION_OFFERED=classic
    ;;
  10)
    NUVRA_WINE64=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/wine10" && pwd)/wine64
    export NUVRA_WINE64 NUVRA_WINESERVER=${NUVRA_WINE64%/*}/wineserver
    export NUVRA_DISPOSITION_OFFERED=extended
    ;;
  *)
    echo "wine-env: NUVRA_WINE is '$NUVRA_WINE'; it must be 8 or 10" >&2
    # Sourced, ending the caller too: nothing may run under an unknown Wine.
    exit 64
    ;;
esac

# Wine's own diagnostics would mix with the programs' output.
export WINEDEBUG=-all
# No Mono or Gecko installers: they would want a display and the network.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs only: with no display Wine opens no windows and needs no X.
unset DISPLAY WAYLAND_DISPLAY

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  # exec, so that whoever started this (ctest's timeout, say) holds Wine itself.
  exec "$NUVRA_WINE64" "$@"
fi
