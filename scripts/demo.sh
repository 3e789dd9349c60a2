#!/usr/bin/env bash
# Shows the uninstaller at work: builds it, installs Nuvra in a throwaway Wine
# profile (files, both shortcuts, the uninstall registration, and
# uninstall.exe inside the installation directory, where an installer puts
# it), shows it, runs that uninstall.exe in this terminal with the arguments
# given to this script (try -headless or -h), and shows what is left, the
# temp folder included. It is started as a user's console or a fleet tool
# starts it: by its full path, from the user's home folder. (A console window
# opened in the installation folder itself would keep that folder: Wine's
# console host holds the folder a console program starts in until the window
# closes.)
#
#   bash scripts/demo.sh [uninstaller arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Only what the demo needs: the cross compiler, CMake, Ninja and Wine.
bash scripts/install-deps.sh --demo
# Configured once; the build configures again by itself when it must.
if [[ ! -f build/demo/CMakeCache.txt ]]; then
  cmake --preset demo >/dev/null
fi
cmake --build --preset demo >/dev/null

# shellcheck source=scripts/wine-lib.sh
source scripts/wine-lib.sh
export WINEPREFIX=$root/build/demo-prefix

# The profile is made once (most of a first run's time) and kept: a run
# changes only Nuvra's files, its registration and the temp folder, and the
# installation is put back in full before each run, so each starts from a
# fresh one. A profile cut short while it was being made (no user.reg or
# system.reg) is made again; delete build/demo-prefix for a new one.
if [[ ! -f $WINEPREFIX/system.reg || ! -f $WINEPREFIX/user.reg ]]; then
  echo "Creating a throwaway Windows profile in $WINEPREFIX (later runs reuse it) ..."
fi
bash scripts/wine-prefix.sh "$WINEPREFIX" >/dev/null

# Wine's profile for the Linux user who runs it.
wine_profile_paths
local_data=$wine_profile/AppData/Local
programs="$wine_profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
# What an earlier run left or did not remove, the parked uninstallers in the
# temp folder included, goes first.
rm -rf -- "$wine_install" "$local_data/nuvra-data" "$wine_profile/Desktop/Nuvra.lnk" \
  "$wine_profile/Desktop/Other.lnk" "$programs/Nuvra.lnk"
find "$wine_profile" -maxdepth 4 -name 'nuvra-uninstall-*' -exec rm -f -- {} +
mkdir -p "$wine_install/resources/locales" "$wine_install/bin" "$wine_profile/Desktop" \
  "$programs" "$local_data/nuvra-data"
echo "Nuvra" >"$wine_install/Nuvra.exe"
echo "resources" >"$wine_install/resources/app.asar"
echo "en" >"$wine_install/resources/locales/en-US.pak"
echo "helper" >"$wine_install/bin/helper.dll"
echo "shortcut" >"$wine_profile/Desktop/Nuvra.lnk"
echo "shortcut" >"$programs/Nuvra.lnk"
echo "another program's shortcut" >"$wine_profile/Desktop/Other.lnk"
echo "user data, not part of the installation" >"$local_data/nuvra-data/notes.txt"
cp build/demo/uninstall.exe "$wine_install/uninstall.exe"
# The registration as docs/packaging.md has it, in the REG_SZ form with the
# paths written out, and a subkey, which goes with the key. One reg import
# (a Windows program takes most of a second to start here, one per value
# would take several) that first deletes what an earlier run left of the
# key. A .reg file escapes backslashes and quotes in a value, and is read as
# UTF-16, which keeps a user name in any script.
reg_string() {
  local value=${1//\\/\\\\}
  printf '"%s"' "${value//\"/\\\"}"
}
reg_key="HKEY_CURRENT_USER\\${uninstall_key#HKCU\\}"
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' "[-$reg_key]" '' "[$reg_key]" \
  "\"DisplayName\"=$(reg_string Nuvra)" \
  "\"InstallLocation\"=$(reg_string "$win_install")" \
  "\"UninstallString\"=$(reg_string "\"$win_install\\uninstall.exe\"")" \
  "\"QuietUninstallString\"=$(reg_string "\"$win_install\\uninstall.exe\" -headless")" \
  '"NoModify"=dword:00000001' '"NoRepair"=dword:00000001' '' \
  "[$reg_key\\Components]" "\"Core\"=$(reg_string 1)" '' |
  iconv -f UTF-8 -t UTF-16 >"$WINEPREFIX/drive_c/nuvra-demo.reg"
"$wine" reg import 'C:\nuvra-demo.reg' >/dev/null
rm -- "$WINEPREFIX/drive_c/nuvra-demo.reg"

show() {
  echo "  Files in the profile (C:\\users\\$wine_user):"
  (cd "$wine_profile" && find Desktop AppData/Local/nuvra AppData/Local/nuvra-data \
    "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" -mindepth 0 2>/dev/null |
    grep -Ei 'nuvra|\.lnk$' | sed 's/^/    /') || true
  echo "  The uninstaller's own file, parked in the temp folder until the next run:"
  (cd "$wine_profile" && find . -maxdepth 4 -name 'nuvra-uninstall-*' 2>/dev/null |
    sed 's|^\./|    |') || true
  echo "  Registry:"
  # Wine's reg prints its complaint about a missing key on standard output.
  if ! "$wine" reg query "$uninstall_key" /s >"$WINEPREFIX/query.txt" 2>/dev/null; then
    echo "    $uninstall_key: not present"
  else
    tr -d '\r' <"$WINEPREFIX/query.txt" | sed '/^$/d; s/^/    /'
  fi
}

echo
echo "== Before"
show
echo
echo "== Running: uninstall.exe $*"
status=0
(cd "$wine_profile" && "$wine" "$win_install\\uninstall.exe" "$@") || status=$?
echo "== Exit status: $status"
echo
echo "== After"
show

# Wine's helper processes of the throwaway profile would linger for a minute
# holding this terminal's output; the profile is done with, so end them.
"$wineserver" -k 2>/dev/null || true
