#!/usr/bin/env bash
# Builds the release of uninstall.exe from the checked-out commit, checks what
# it carries, signs it when a certificate is configured, and writes
# dist/uninstall.exe and dist/SHA256SUMS. It prints the SHA-256 of the
# unsigned build (what anyone rebuilding the commit gets, and what the signed
# file gives once its signature is removed) and of the file shipped.
#
#   bash scripts/release.sh
#
# Signing, with osslsigncode, is configured by the environment only; no key,
# certificate or password is ever read from the repository:
#
#   NUVRA_SIGN_PKCS12         a PKCS#12 file (.p12, .pfx) holding the key and
#                             the certificate chain
#   NUVRA_SIGN_PKCS11_MODULE  or the PKCS#11 module of a hardware token, with
#   NUVRA_SIGN_PKCS11_KEY     the key's PKCS#11 URI or id on the token and
#   NUVRA_SIGN_PKCS11_CERT    the certificate: a PKCS#11 URI (pkcs11:...) or a
#                             file
#   NUVRA_SIGN_PKCS11_ENGINE  (optional) OpenSSL's PKCS#11 engine, when not
#                             in its usual place
#   NUVRA_SIGN_PASSWORD       the PKCS#12 file's password or the token's PIN
#   NUVRA_SIGN_TIMESTAMP_URL  (optional) an RFC 3161 time-stamp server, so that
#                             the signature outlives the certificate
#
# The password reaches the tools through a pipe, never through a command line
# (which any user can read with ps) or a child's environment, and is never
# printed. dist/ is replaced only once everything has succeeded: a release that
# fails leaves dist/ as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

password=${NUVRA_SIGN_PASSWORD-}
unset NUVRA_SIGN_PASSWORD
pkcs12=${NUVRA_SIGN_PKCS12-}
module=${NUVRA_SIGN_PKCS11_MODULE-}
timestamp_url=${NUVRA_SIGN_TIMESTAMP_URL-}

fail() {
  echo "release: $*" >&2
  exit 1
}

# The password as a file to read, on a pipe. Both tools take its first line,
# and an empty line for an empty password.
password_pipe() { printf '%s\n' "$password"; }

# --- What is released: a commit, and how it is signed, checked before building.

if [[ $(git rev-parse --is-inside-work-tree 2>/dev/null) != true ]]; then
  fail "$PWD is not a git checkout: a release is built from a commit"
fi
changes=$(git status --porcelain)
if [[ -n $changes ]]; then
  fail "the working tree has changes, and a release is built from a commit only:"$'\n'"$changes"
fi

sign=()
if [[ -n $pkcs12 && -n $module ]]; then
  fail "NUVRA_SIGN_PKCS12 and NUVRA_SIGN_PKCS11_MODULE are both set: choose one key"
elif [[ -n $pkcs12 ]]; then
  if [[ ! -f $pkcs12 || ! -r $pkcs12 ]]; then
    fail "NUVRA_SIGN_PKCS12 names $pkcs12, which is not a readable file"
  fi
  # A wrong password shows now rather than after the build. OpenSSL 3 reads
  # the older encryptions of PKCS#12 files (RC2, 3DES, as Windows exported
  # them for years) only with its legacy provider.
  if ! openssl pkcs12 -in "$pkcs12" -noout -passin fd:3 3< <(password_pipe) 2>/dev/null &&
    ! openssl pkcs12 -legacy -in "$pkcs12" -noout -passin fd:3 3< <(password_pipe) 2>/dev/null; then
    fail "cannot open $pkcs12 with the password in NUVRA_SIGN_PASSWORD"
  fi
  sign=(-pkcs12 "$pkcs12")
elif [[ -n $module ]]; then
  if [[ ! -f $module ]]; then
    fail "NUVRA_SIGN_PKCS11_MODULE names $module, which does not exist"
  fi
  key=${NUVRA_SIGN_PKCS11_KEY-}
  cert=${NUVRA_SIGN_PKCS11_CERT-}
  if [[ -z $key || -z $cert ]]; then
    fail "a PKCS#11 token needs NUVRA_SIGN_PKCS11_KEY and NUVRA_SIGN_PKCS11_CERT as well"
  fi
  sign=(-pkcs11module "$module" -key "$key")
  if [[ $cert == pkcs11:* ]]; then
    sign+=(-pkcs11cert "$cert")
  elif [[ -f $cert ]]; then
    sign+=(-certs "$cert")
  else
    fail "NUVRA_SIGN_PKCS11_CERT is neither a pkcs11: URI nor a file: $cert"
  fi
  if [[ -n ${NUVRA_SIGN_PKCS11_ENGINE-} ]]; then
    sign+=(-pkcs11engine "$NUVRA_SIGN_PKCS11_ENGINE")
  fi
fi
if [[ -n $timestamp_url ]]; then
  if [[ ${#sign[@]} -eq 0 ]]; then
    fail "NUVRA_SIGN_TIMESTAMP_URL is set, but no key to sign with"
  fi
  if [[ ! $timestamp_url =~ ^https?://[^[:space:]]+$ ]]; then
    fail "NUVRA_SIGN_TIMESTAMP_URL is not an http or https URL: $timestamp_url"
  fi
  sign+=(-ts "$timestamp_url")
fi

# --- Build and check.

bash scripts/install-deps.sh
build=build/release
cmake --preset release >/dev/null
cmake --build --preset release
unsigned=$build/uninstall.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bash tests/exe_check.sh "$unsigned" "$version"

# --- Sign and write dist/, through a folder beside it that takes its place at
# the very end.

stage=$(mktemp -d "$build/dist.XXXXXX")
trap 'rm -rf -- "$stage"' EXIT
# mktemp's folder is the user's alone; dist/ is as any folder made here.
chmod "$(umask -S)" "$stage"
if [[ ${#sign[@]} -eq 0 ]]; then
  cp -- "$unsigned" "$stage/uninstall.exe"
  echo "release: not signed (no NUVRA_SIGN_PKCS12 or NUVRA_SIGN_PKCS11_MODULE)"
else
  if ! osslsigncode sign "${sign[@]}" -readpass <(password_pipe) -h sha256 \
    -in "$unsigned" -out "$stage/uninstall.exe" >/dev/null; then
    fail "signing failed (osslsigncode's reason above); dist/ was left as it was"
  fi
  # What a third party does to compare the signed file with a rebuild.
  osslsigncode remove-signature -in "$stage/uninstall.exe" -out "$stage/stripped.exe" >/dev/null
  if ! cmp -s -- "$stage/stripped.exe" "$unsigned"; then
    fail "the signed file without its signature differs from the build; dist/ was left as it was"
  fi
  rm -- "$stage/stripped.exe"
  echo "release: signed"
fi
(cd "$stage" && sha256sum uninstall.exe >SHA256SUMS)
rm -rf dist
mv -- "$stage" dist
trap - EXIT

read -r unsigned_sum _ < <(sha256sum -- "$unsigned")
read -r shipped_sum _ < <(sha256sum dist/uninstall.exe)
stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$unsigned" | sed -n 's/^Time\/Date[[:space:]]*//p')
echo "release: Nuvra uninstaller $version, commit $(git rev-parse HEAD), time stamp $stamp UTC"
echo "release: SHA-256 of the unsigned build: $unsigned_sum"
echo "release: SHA-256 of dist/uninstall.exe: $shipped_sum"
echo "release: wrote dist/uninstall.exe and dist/SHA256SUMS"
