#!/usr/bin/env bash
# Checks what the shipped uninstall.exe carries: it imports only Windows' own
# DLLs (so it runs with no MinGW runtime beside it), its manifest asks for no
# elevation, and it has a version resource naming the product.
#
#   bash tests/exe_check.sh build/windows/uninstall.exe
set -euo pipefail
exe=$1
objdump=x86_64-w64-mingw32-objdump
fail=0

imports=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll | msvcrt.dll | ntdll.dll) ;;
    *)
      echo "exe-check: imports $dll, which a clean Windows does not have" >&2
      fail=1
      ;;
  esac
done

# The manifest is embedded as plain UTF-8 text, the version strings as UTF-16.
manifest=$(grep -ao 'requestedExecutionLevel level="[A-Za-z]*"' "$exe" || true)
if [[ $manifest != 'requestedExecutionLevel level="asInvoker"' ]]; then
  echo "exe-check: manifest execution level is '${manifest:-missing}', want asInvoker" >&2
  fail=1
fi
for wanted in longPathAware 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  if ! grep -aq "$wanted" "$exe"; then
    echo "exe-check: manifest lacks $wanted" >&2
    fail=1
  fi
done
version_strings=$(x86_64-w64-mingw32-strings -el "$exe")
for wanted in "Nuvra Uninstaller" ProductName; do
  if ! grep -qxF "$wanted" <<<"$version_strings"; then
    echo "exe-check: version resource lacks \"$wanted\"" >&2
    fail=1
  fi
done

if [[ $fail -eq 0 ]]; then
  echo "exe-check: imports ${imports//$'\n'/ }; asInvoker manifest; version resource present"
fi
exit $fail
