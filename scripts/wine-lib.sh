# shellcheck shell=bash
# What the scripts that run the uninstaller under Wine share, written once:
# the Wine itself (scripts/wine-env.sh, sourced from here), the product's
# registration key, where Wine's profile holds the installation, the start of
# a test script, and the prefix left ready for whatever runs in it next.
#
#   source scripts/wine-lib.sh
#   wine_test_start "$@"    # a test script: PATH/TO/uninstall.exe, in $WINEPREFIX
#   wine_profile_paths      # or, with WINEPREFIX set: the paths alone
#   settle_prefix           # last, in the cleanup
#
# The variables it sets are the sourcing script's to use:
# shellcheck disable=SC2034

# shellcheck source=scripts/wine-env.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/wine-env.sh"
wine=$NUVRA_WINE64
wineserver=$NUVRA_WINESERVER

# The product's uninstall registration, as `reg` takes it: what the scripts
# register and look for. (The program's own is in uninstaller/product.h.)
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Nuvra'

# Wine's profile of the Linux user in $WINEPREFIX, and the installation in it:
# wine_profile and wine_install as Linux sees them, win_install as a Windows
# program does.
wine_profile_paths() {
  wine_user=$(id -un)
  wine_profile=$WINEPREFIX/drive_c/users/$wine_user
  wine_install=$wine_profile/AppData/Local/nuvra
  win_install="C:\\users\\$wine_user\\AppData\\Local\\nuvra"
}

# The start of a test script: its one argument, the uninstall.exe under test,
# made absolute in `exe`; the prefix ctest gives it (WINEPREFIX, which
# scripts/wine-prefix.sh makes), exported to the Wine it starts; the paths.
wine_test_start() {
  if [[ $# -ne 1 ]]; then
    echo "usage: $0 PATH/TO/uninstall.exe" >&2
    exit 64
  fi
  exe=$(realpath -- "$1")
  : "${WINEPREFIX:?the Wine prefix of the tests (scripts/wine-prefix.sh makes it)}"
  export WINEPREFIX
  wine_profile_paths
}

# The prefix as the tests expect to find it. A persistent server (it stays
# up 60 s after its last client) spares each program that follows the start
# of one; it forks into the background, its standard streams on /dev/null so
# that it does not hold ctest's output pipe open. The first Windows program
# in a prefix also starts Wine's own background processes (services,
# explorer, device drivers), and they inherit its standard streams: started
# by a test, they would keep ctest's output pipe open, and ctest would wait a
# minute for them after the test. Started here, on /dev/null, they stay for
# the tests that follow.
settle_prefix() {
  "$wineserver" -p60 </dev/null >/dev/null 2>&1 || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
