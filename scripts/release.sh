#!/usr/bin/env bash
# Builds the release of uninstall.exe from the checked-out commit alone,
# checks what it carries, signs it when a certificate is configured, and
# writes to dist/
#
#   uninstall.exe             the program
#   THIRD-PARTY-NOTICES.txt   the notices of the toolchain's components that
#                             it carries, linked statically
#   SBOM.cdx.json             its bill of materials (CycloneDX 1.5): the
#                             program, its SHA-256 and version, and each of
#                             those components with the version of the Debian
#                             package it came from
#   SHA256SUMS                the SHA-256 of the three
#
# It prints the SHA-256 of the unsigned build (what anyone rebuilding the
# commit gets, and what the signed file gives once its signature is removed)
# and of the file shipped, and the compiler and binutils it was built with.
# Unsigned, every file in dist/ is the same, byte for byte, from any clone of
# the commit built with the same Debian packages.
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
# The password is taken out of the environment before any other program
# starts, so no child sees it; it reaches the tools through a pipe, never
# through a command line (which any user can read with ps), and is never
# printed, not even by bash -x. dist/ is replaced only once everything has
# succeeded: a release that fails leaves dist/ as it was.
set -euo pipefail

# Builtins only until the password is out of the environment: every program
# started before would inherit it (even dirname, for the cd below). Tracing
# is off meanwhile, or bash -x would print it; it comes back as it was.
{
  xtrace=${-//[!x]/}
  set +x
} 2>/dev/null
password=${NUVRA_SIGN_PASSWORD-}
unset NUVRA_SIGN_PASSWORD
if [[ -n $xtrace ]]; then
  set -x
fi
# The repository's root: the folder above this script's, with bash's own
# string operations rather than dirname.
case $0 in
  */*) cd -- "${0%/*}/.." ;;
  *) cd .. ;;
esac

pkcs12=${NUVRA_SIGN_PKCS12-}
module=${NUVRA_SIGN_PKCS11_MODULE-}
timestamp_url=${NUVRA_SIGN_TIMESTAMP_URL-}

fail() {
  echo "release: $*" >&2
  exit 1
}

# The password as a file to read, on a pipe. Both tools take its first line,
# and an empty line for an empty password. It runs in a subshell of its own
# (a process substitution), so tracing stays off there alone.
password_pipe() {
  { set +x; } 2>/dev/null
  printf '%s\n' "$password"
}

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

# --- Build and check, from the commit alone.

bash scripts/install-deps.sh
# The commit's files, exported afresh into an empty folder and configured
# there from nothing. A build folder left from earlier (its CMakeCache.txt
# keeps whatever flags it was once configured with), a file git ignores, or
# a compiler or CMake setting in the caller's environment (CXXFLAGS,
# LDFLAGS, CMAKE_*) would otherwise reach the program while the working tree
# looks clean. CMake and the compilers get PATH and the source's date alone:
# the last commit's, unless SOURCE_DATE_EPOCH says otherwise.
source_date=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
commit=$(git rev-parse HEAD)
export_dir=build/release
rm -rf -- "$export_dir"
mkdir -p -- "$export_dir/source"
git archive --format=tar "$commit" | tar -x -C "$export_dir/source"
clean_env=(env -i PATH="$PATH" SOURCE_DATE_EPOCH="$source_date")
(
  cd -- "$export_dir/source"
  "${clean_env[@]}" cmake --preset release --fresh >/dev/null
  "${clean_env[@]}" cmake --build --preset release
)
# The checks and the writers of dist/ are the commit's too.
tree=$export_dir/source
build=$tree/build/release
unsigned=$build/uninstall.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bash "$tree/tests/exe_check.sh" "$unsigned" "$version"

# The compiler and linker that built it, with the Debian packages they came
# from: what a rebuild needs to give the same bytes.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
linker=$("$compiler" -print-prog-name=ld)
package_of() { dpkg-query -S -- "$(realpath -- "$(command -v -- "$1")")" | sed -n '1s/:.*//p'; }
version_of() { dpkg-query -W -f='${Version}' -- "$1"; }
compiler_package=$(package_of "$compiler") || fail "no Debian package installed $compiler"
linker_package=$(package_of "$linker") || fail "no Debian package installed $linker"
compiler_says=$("$compiler" --version | sed -n 1p)
linker_says=$("$linker" --version | sed -n 1p)

# The notices of what it carries of the toolchain; a component without one
# stops the release here.
notes=$(mktemp -d "$export_dir/notices.XXXXXX")
bash "$tree/scripts/notices.sh" "$build/uninstall.exe.map" "$notes/THIRD-PARTY-NOTICES.txt" \
  "$notes/components.tsv" || fail "a linked component has no notice (above); dist/ was left as it was"

# --- Sign and write dist/, through a folder beside it that takes its place at
# the very end.

stage=$(mktemp -d "$export_dir/dist.XXXXXX")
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
read -r unsigned_sum _ < <(sha256sum -- "$unsigned")
cp -- "$notes/THIRD-PARTY-NOTICES.txt" "$stage/THIRD-PARTY-NOTICES.txt"
# The distribution the packages are of, such as debian-12.
# shellcheck disable=SC1091 # the machine's, not the repository's
distro=$(. /etc/os-release && echo "$ID-$VERSION_ID")
node "$tree/scripts/sbom.js" "$notes/components.tsv" exe="$stage/uninstall.exe" \
  unsigned-sha256="$unsigned_sum" version="$version" commit="$commit" \
  source-date="$source_date" compiler-package="$compiler_package" \
  compiler-version="$(version_of "$compiler_package")" binutils-package="$linker_package" \
  binutils-version="$(version_of "$linker_package")" distro="$distro" \
  >"$stage/SBOM.cdx.json"
(cd "$stage" && sha256sum uninstall.exe THIRD-PARTY-NOTICES.txt SBOM.cdx.json >SHA256SUMS)
rm -rf dist
mv -- "$stage" dist
trap - EXIT

read -r shipped_sum _ < <(sha256sum dist/uninstall.exe)
stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$unsigned" | sed -n 's/^Time\/Date[[:space:]]*//p')
echo "release: Nuvra uninstaller $version, commit $commit, time stamp $stamp UTC," \
  "built with $compiler_says ($compiler_package $(version_of "$compiler_package"))" \
  "and $linker_says ($linker_package $(version_of "$linker_package"))"
echo "release: SHA-256 of the unsigned build: $unsigned_sum"
echo "release: SHA-256 of dist/uninstall.exe: $shipped_sum"
echo "release: wrote dist/uninstall.exe, dist/THIRD-PARTY-NOTICES.txt, dist/SBOM.cdx.json" \
  "and dist/SHA256SUMS"
