#!/usr/bin/env bash
# Two files with one identity. Under Wine a file's ID is its inode number and
# its volume serial that of the nearest drive root on its real path: a file
# system with no drive root of its own (a tmpfs reached through a symbolic
# link) reads serial 0. Two fresh tmpfs mounts give the files made in the
# same order the same inode numbers, so a staging copy of the uninstaller on
# one and the running product on the other have one identity, down to size
# and last-write time when both are copied with their times.
#
# The product runs from a folder of the installation that is a Unix symbolic
# link to the second tmpfs (Wine shows it as a plain folder), and the
# uninstaller is started from the staging copy on the first. The running
# product is not the uninstaller: it stays, running, and is the one warning;
# the registered uninstaller stays with it, for the installation still
# stands; reg deletes the registration. With the temp folder on the
# product's tmpfs, where a move would succeed, the same holds.
#
# Mounting needs root. Where it cannot mount, the row says so plainly and is
# skipped (exit 77), except under CI (CI set), where a row that did not run
# is a failure.
#
#   NUVRA_WINE=8|10 WINEPREFIX=... bash tests/tmpfs_identity_test.sh PATH/TO/uninstall.exe
set -euo pipefail

# shellcheck source=scripts/wine-lib.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../scripts/wine-lib.sh"
wine_test_start "$@"
work=$(mktemp -d)
product_pid=
mounted=()

# shellcheck disable=SC2317 # the trap runs it (shellcheck 0.9 misses that)
cleanup() {
  # The end of the running product's input, if a row ended early.
  exec 3>&-
  if [[ -n $product_pid ]]; then
    kill "$product_pid" 2>/dev/null || true
  fi
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf -- "$wine_install"
  local at
  for at in "${mounted[@]}"; do
    umount -- "$at" 2>/dev/null || umount -l -- "$at" 2>/dev/null || true
  done
  rm -rf -- "$work"
  settle_prefix
}
trap cleanup EXIT

cannot_run() {
  echo "CANNOT RUN: $1"
  if [[ -n ${CI:-} ]]; then
    echo "FAIL: under CI this row has to run"
    exit 1
  fi
  exit 77
}

mount_tmpfs() {
  mkdir -p -- "$1"
  if ! mount -t tmpfs -o size=32m,mode=0755 nuvra-test "$1" 2>"$work/mount.err"; then
    cannot_run "this machine does not let the test mount a tmpfs ($(cat "$work/mount.err"); it needs root)"
  fi
  mounted+=("$1")
}

# What the test checks a file by: inode, size and last-write time.
fingerprint() { stat -c '%i %s %Y.%y' -- "$1"; }

failed=0
for temp in default product; do
  mount_tmpfs "$work/$temp-a"
  mount_tmpfs "$work/$temp-b"
  a=$work/$temp-a
  b=$work/$temp-b
  # Made in the same order on both, so that they get one inode number.
  mkdir -- "$a/staging" "$b/app"
  cp -p -- "$exe" "$a/staging/uninstall.exe"
  cp -p -- "$exe" "$b/app/Nuvra.exe"
  mkdir -- "$b/temp"
  if [[ $(stat -c %i -- "$a/staging/uninstall.exe") != $(stat -c %i -- "$b/app/Nuvra.exe") ]]; then
    cannot_run "the two tmpfs mounts did not give the two files one inode number"
  fi

  # Wine 10 runs in a mount namespace of its own, made when its server
  # starts: one started before these mounts would not see them.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true

  rm -rf -- "$wine_install"
  mkdir -p -- "$wine_install/bin"
  cp -- "$exe" "$wine_install/uninstall.exe"
  echo dll >"$wine_install/bin/helper.dll"
  ln -s -- "$b/app" "$wine_install/app"
  "$wine" reg add "$uninstall_key" /v UninstallString /d "\"$win_install\\uninstall.exe\"" /f \
    >/dev/null 2>&1

  # The product, running from the installation: a copy of the uninstaller
  # waiting at its question, for its input never ends until the test ends it.
  mkfifo -- "$work/input-$temp"
  "$wine" "$win_install\\app\\Nuvra.exe" <"$work/input-$temp" >"$work/product.out" 2>&1 &
  product_pid=$!
  exec 3>"$work/input-$temp"
  for _ in $(seq 300); do
    if grep -q 'Are you sure' "$work/product.out" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  if ! grep -q 'Are you sure' "$work/product.out"; then
    echo "FAIL (temp $temp): the product did not start: $(cat "$work/product.out")"
    exit 1
  fi
  product_before=$(fingerprint "$b/app/Nuvra.exe")
  staging_before=$(fingerprint "$a/staging/uninstall.exe")

  staging="Z:${a//\//\\}\\staging\\uninstall.exe"
  status=0
  if [[ $temp == product ]]; then
    tmp="Z:${b//\//\\}\\temp"
    "$wine" cmd /c "set TMP=$tmp&& set TEMP=$tmp&& $staging -headless" \
      </dev/null >"$work/out" 2>"$work/err" || status=$?
  else
    "$wine" "$staging" -headless </dev/null >"$work/out" 2>"$work/err" || status=$?
  fi

  expected_out="Nuvra Uninstaller starting...
Removing installation directory: $win_install
Nuvra has been successfully uninstalled."
  expected_err="Warning removing installation directory: remove $win_install\\app\\Nuvra.exe: Access denied."
  problems=()
  [[ $status == 0 ]] || problems+=("exit status $status, not 0")
  [[ $(tr -d '\r' <"$work/out") == "$expected_out" ]] || problems+=("output: $(cat "$work/out")")
  [[ $(tr -d '\r' <"$work/err") == "$expected_err" ]] || problems+=("errors: $(cat "$work/err")")
  [[ -f $wine_install/uninstall.exe ]] || problems+=("the registered uninstaller is gone, though the installation stands")
  [[ ! -e $wine_install/bin ]] || problems+=("bin is still there")
  [[ -L $wine_install/app ]] || problems+=("the link to the product's folder is gone")
  if [[ -e $b/app/Nuvra.exe ]]; then
    [[ $(fingerprint "$b/app/Nuvra.exe") == "$product_before" ]] || problems+=("the product's file changed")
  else
    problems+=("the running product was moved or deleted: $(find "$b" -type f | tr '\n' ' ')")
  fi
  [[ $(fingerprint "$a/staging/uninstall.exe") == "$staging_before" ]] || problems+=("the staging copy changed")
  [[ -z $(ls -A -- "$b/temp") ]] || problems+=("something was parked beside the product: $(ls -A -- "$b/temp")")
  kill -0 "$product_pid" 2>/dev/null || problems+=("the product is no longer running")
  if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
    problems+=("the registration is still there")
  fi

  exec 3>&-  # the end of its input: it stops asking, and ends
  wait "$product_pid" 2>/dev/null || true
  product_pid=
  "$wineserver" -w 2>/dev/null || true
  if ((${#problems[@]} > 0)); then
    failed=1
    for problem in "${problems[@]}"; do
      echo "FAIL (temp $temp): $problem"
    done
  else
    echo "ok (temp $temp): the running product, one identity with the staging copy, stays untouched and is named"
  fi
  rm -rf -- "$wine_install"
  for at in "$a" "$b"; do
    umount -- "$at" || umount -l -- "$at" || true
  done
  mounted=()
done
exit "$failed"
