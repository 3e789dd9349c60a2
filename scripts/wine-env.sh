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

# Debian's wine64 package always has its loader and server here; `wine` and
# `wineserver` are on PATH only when the `wine` package is installed as well.
export NUVRA_WINE64=/usr/lib/wine/wine64
export NUVRA_WINESERVER=/usr/lib/wine/wineserver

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
