#!/usr/bin/env bash
# Checks what the shipped uninstall.exe carries: it imports only Windows' own
# DLLs (so it runs with no MinGW runtime beside it), its manifest asks for no
# elevation, its version resource and manifest name the product and VERSION
# (project()'s, which CMake passes), its version resource names the commit it
# was built from (COMMIT when given, as CMake passes the one it built; else
# any full commit ID, or "unknown"), it ships small: no debug sections and at
# most 300 KB, and it carries none of the tests' stop at a call
# (tests/e2e/stop_at_call.cpp), which is built from the same library.
#
#   bash tests/exe_check.sh build/windows/uninstall.exe 1.0.0 [COMMIT]
#
# objdump and strings are taken with the prefix in NUVRA_BINUTILS_PREFIX:
# Debian's cross binutils' x86_64-w64-mingw32- unless it is set. MSYS2 names
# its own plainly, so on Windows it is set and empty.
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 PATH/TO/uninstall.exe VERSION [COMMIT]" >&2
  exit 64
fi
exe=$1
# Windows shows four numbers; the resources add a fourth, 0.
version=$2.0
wanted_commit=${3:-}
binutils=${NUVRA_BINUTILS_PREFIX-x86_64-w64-mingw32-}
objdump=${binutils}objdump
strings=${binutils}strings
# About 270 KB today.
max_size=307200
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

# The tests' hook that ends the program after its k-th call is linked into
# stop_at_call.exe only. Its variables (UTF-16 in the program) and the names
# the intercepting platform gives the calls (plain text) must not be here.
hook_strings=$({ "$strings" -a "$exe"; "$strings" -el "$exe"; } |
  grep -oE 'NUVRA_STOP_AFTER_CALL|NUVRA_CALL_LOG|Platform::runAndWait|InterceptingPlatform' |
  sort -u || true)
if [[ -n $hook_strings ]]; then
  echo "exe-check: carries the tests' stop at a call: ${hook_strings//$'\n'/ }" >&2
  fail=1
fi

# The manifest is embedded as plain UTF-8 text, the version strings as UTF-16.
manifest=$(grep -ao 'requestedExecutionLevel level="[A-Za-z]*"' "$exe" || true)
if [[ $manifest != 'requestedExecutionLevel level="asInvoker"' ]]; then
  echo "exe-check: manifest execution level is '${manifest:-missing}', want asInvoker" >&2
  fail=1
fi
for wanted in longPathAware 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a \
  "name=\"Nuvra.Uninstaller\" version=\"$version\""; do
  if ! grep -aqF "$wanted" "$exe"; then
    echo "exe-check: manifest lacks $wanted" >&2
    fail=1
  fi
done
version_strings=$("$strings" -el "$exe")
for wanted in "Nuvra Uninstaller" ProductName; do
  if ! grep -qxF "$wanted" <<<"$version_strings"; then
    echo "exe-check: version resource lacks \"$wanted\"" >&2
    fail=1
  fi
done
# Each version string is followed by its value; a missing one reads as empty
# (and is named below), rather than ending the script without a word.
string_value() { { grep -xF -A1 "$1" <<<"$version_strings" || true; } | sed -n 2p; }
commit=$(string_value Commit)
if [[ -n $wanted_commit && $commit != "$wanted_commit" ]]; then
  echo "exe-check: version resource's Commit is '$commit', want $wanted_commit" >&2
  fail=1
elif [[ ! $commit =~ ^([0-9a-f]{40}|[0-9a-f]{64}|unknown)$ ]]; then
  echo "exe-check: version resource's Commit is '$commit', want a full commit ID or unknown" >&2
  fail=1
fi
# The product version's text names the build: the version, then the commit's
# first 12 hex digits as build metadata.
for pair in "FileVersion $version" "ProductVersion $version+${commit:0:12}"; do
  read -r name want <<<"$pair"
  value=$(string_value "$name")
  if [[ $value != "$want" ]]; then
    echo "exe-check: version resource's $name is '$value', want $want" >&2
    fail=1
  fi
done
# The numeric versions, which Windows compares, follow the fixed block's
# signature 0xFEEF04BD and its structure version: file version then product
# version, each as two 32-bit words (major << 16 | minor, patch << 16 | build),
# little-endian.
signature=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$exe" | head -n 1 | cut -d: -f1 || true)
if [[ -z $signature ]]; then
  echo "exe-check: version resource has no fixed version block" >&2
  fail=1
else
  read -r -a words < <(od -An -tu2 -j $((signature + 8)) -N 16 "$exe")
  for pair in "file 0" "product 4"; do
    read -r kind at <<<"$pair"
    numbers="${words[at + 1]}.${words[at]}.${words[at + 3]}.${words[at + 2]}"
    if [[ $numbers != "$version" ]]; then
      echo "exe-check: fixed $kind version is $numbers, want $version" >&2
      fail=1
    fi
  done
fi

# Debug information ships separately (uninstall.exe.debug beside it).
debug_sections=$("$objdump" -h "$exe" | awk '$2 ~ /^\.debug/ { print $2 }')
if [[ -n $debug_sections ]]; then
  echo "exe-check: carries debug sections: ${debug_sections//$'\n'/ }" >&2
  fail=1
fi
size=$(stat -c %s -- "$exe")
if ((size > max_size)); then
  echo "exe-check: is $size bytes, more than $max_size" >&2
  fail=1
fi

if [[ $fail -eq 0 ]]; then
  echo "exe-check: imports ${imports//$'\n'/ }; asInvoker manifest; version $version;" \
    "commit $commit;" \
    "$size bytes, no debug sections; no stop at a call"
fi
exit $fail
