#!/usr/bin/env bash
# Shows the uninstaller at work: builds it, makes a throwaway Wine profile
# with Nuvra installed (files, both shortcuts, the uninstall registration, and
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
cmake --preset demo >/dev/null
cmake --build --preset demo >/dev/null

# shellcheck source=scripts/wine-lib.sh
source scripts/wine-lib.sh
export WINEPREFIX=$root/build/demo-prefix

# A new profile every time, so each run starts from a fresh installation.
"$wineserver" -k 2>/dev/null || true
rm -rf -- "$WINEPREFIX"
echo "Creating a throwaway Windows profile in $WINEPREFIX ..."
bash scripts/wine-prefix.sh "$WINEPREFIX" >/dev/null

# Wine's profile for the Linux user who runs it.
wine_profile_paths
mkdir -p "$wine_install/resources/locales" "$wine_install/bin" "$wine_profile/Desktop" \
  "$wine_profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" \
  "$wine_profile/AppData/Local/nuvra-data"
echo "Nuvra" >"$wine_install/Nuvra.exe"
echo "resources" >"$wine_install/resources/app.asar"
echo "en" >"$wine_install/resources/locales/en-US.pak"
echo "helper" >"$wine_install/bin/helper.dll"
echo "shortcut" >"$wine_profile/Desktop/Nuvra.lnk"
echo "shortcut" >"$wine_profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Nuvra.lnk"
echo "another program's shortcut" >"$wine_profile/Desktop/Other.lnk"
echo "user data, not part of the installation" >"$wine_profile/AppData/Local/nuvra-data/notes.txt"
cp build/demo/uninstall.exe "$wine_install/uninstall.exe"
# The registration as docs/packaging.md has it, in the REG_SZ form
# with the paths written out; and a subkey, which goes with the key.
register() { "$wine" reg add "$uninstall_key" /v "$@" /f >/dev/null; }
register DisplayName /d Nuvra
register InstallLocation /d "$win_install"
register UninstallString /d "\"$win_install\\uninstall.exe\""
register QuietUninstallString /d "\"$win_install\\uninstall.exe\" -headless"
register NoModify /t REG_DWORD /d 1
register NoRepair /t REG_DWORD /d 1
"$wine" reg add "$uninstall_key\Components" /v Core /d 1 /f >/dev/null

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
