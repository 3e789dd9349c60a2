#!/usr/bin/env bash
# The release as a packager and a third party meet it. BUILD is the Windows
# build that the tests ran on (its uninstall.exe, end-to-end suites and Wine
# prefix).
#
# - scripts/release.sh, run on a copy of this source in another folder, later,
#   as another user, with another umask and time zone, builds an uninstall.exe
#   with the very bytes of BUILD/uninstall.exe, whose PE time stamp is the
#   source's date;
# - it signs it with a throwaway code-signing certificate made here, its key
#   in a PKCS#12 file and then on a PKCS#11 token (SoftHSM's); the signature
#   verifies against that certificate (and not against another); removed, it
#   gives back exactly the unsigned bytes; the signed file passes exe_check
#   and one complete headless run under Wine;
# - a release asked of uncommitted changes, or that cannot sign (a key file
#   that is missing, a wrong password, a file without a key), stops with a
#   clear message, prints no password and writes nothing to dist/.
#
#   bash tests/release_test.sh build/windows
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 64
fi
build=$(realpath -- "$1")
first=$build/uninstall.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

fail() {
  echo "release-test: $*" >&2
  exit 1
}
sha256() { sha256sum -- "$1" | cut -d ' ' -f 1; }

# The PE header's time stamp is the source's date, not the build's.
pe_header=$(od -An -tu4 -j 60 -N 4 -- "$first" | tr -d ' ')
stamp=$(od -An -tu4 -j $((pe_header + 8)) -N 4 -- "$first" | tr -d ' ')
source_date=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
if [[ $stamp != "$source_date" ]]; then
  fail "$first has the time stamp $stamp, want the source's date $source_date"
fi

work=$(mktemp -d /tmp/nuvra-release.XXXXXX)
trap 'rm -rf -- "$work"' EXIT
source=$work/source
keys=$work/keys
mkdir -- "$keys" "$work/home"

# The copy: the commit, and what the working tree changes on top of it (the
# tests ran on the working tree), committed there with the commit's own date,
# so that its release is of the same source and carries the same date.
git clone --quiet --no-hardlinks -- "$root" "$source"
while IFS= read -r -d '' file; do
  if [[ -e $file ]]; then
    mkdir -p -- "$source/$(dirname -- "$file")"
    cp -p -- "$file" "$source/$file"
  else
    rm -f -- "$source/$file"
  fi
done < <(git ls-files -z --modified --deleted --others --exclude-standard)
if [[ -n $(git -C "$source" status --porcelain) ]]; then
  git -C "$source" add --all
  GIT_COMMITTER_DATE=$(git log -1 --format=%cI) git -C "$source" \
    -c user.name="Release test" -c user.email=release-test@localhost.invalid \
    commit --quiet -m "The working tree's changes, for the release test"
fi

# A throwaway code-signing certificate, and key files made from it.
password=$(od -An -tx1 -N 12 /dev/urandom | tr -d ' \n')
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Nuvra release test" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Someone else" \
  -addext extendedKeyUsage=codeSigning -keyout "$keys/other-key.pem" -out "$keys/other.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signer.p12" \
  -passout fd:3 3<<<"$password"
openssl pkcs12 -export -nokeys -in "$keys/cert.pem" -out "$keys/no-key.p12" \
  -passout fd:3 3<<<"$password"
# The same key on a token, as a hardware key would hold it.
mkdir -- "$keys/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "$keys/tokens" >"$keys/softhsm2.conf"
export SOFTHSM2_CONF=$keys/softhsm2.conf
softhsm2-util --init-token --free --label nuvra-release-test --pin "$password" \
  --so-pin "$password" >/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$keys/key.pem" -out "$keys/key.pk8"
softhsm2-util --import "$keys/key.pk8" --token nuvra-release-test --label signer --id 01 \
  --pin "$password" >/dev/null

# Another user, as root can: nobody builds the copy.
as_builder=()
builder=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup -- "$work"
  as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  builder=nobody
fi

# Runs the release in the copy with only the given settings in its environment.
release() {
  (cd "$source" && "${as_builder[@]}" env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
    TZ=Pacific/Kiritimati ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH} "$@" \
    bash -c 'umask 077 && exec bash scripts/release.sh')
}

# Each row: what is wrong, what the release must say, its key file and password.
expect_refusal() {
  local what=$1 said=$2 pkcs12=$3 given=$4 out status=0
  out=$(release NUVRA_SIGN_PKCS12="$pkcs12" NUVRA_SIGN_PASSWORD="$given" 2>&1) || status=$?
  if [[ $status -eq 0 ]]; then
    fail "$what: the release succeeded"$'\n'"$out"
  fi
  if ! grep -qF -- "$said" <<<"$out"; then
    fail "$what: the release did not say \"$said\""$'\n'"$out"
  fi
  if grep -qF -e "$password" -e "$given" <<<"$out"; then
    fail "$what: the release printed a password"$'\n'"$out"
  fi
  if [[ -e $source/dist ]]; then
    fail "$what: the release wrote dist/"
  fi
  echo "release-test: $what: stopped, saying \"$said\""
}

: >"$source/uncommitted"
expect_refusal "an uncommitted file" "the working tree has changes" "$keys/signer.p12" "$password"
rm -- "$source/uncommitted"
expect_refusal "a missing key file" "is not a readable file" "$keys/missing.p12" "$password"
expect_refusal "a wrong password" "cannot open" "$keys/signer.p12" "wrong-password"
# This one builds, then fails at the signature itself.
expect_refusal "a key file without a key" "signing failed" "$keys/no-key.p12" "$password"

dist=$source/dist
# Releases with KEY (its settings as arguments): dist/ holds its checksums and
# a signature by the throwaway certificate alone, which, removed, gives back
# this build's bytes: two builds, one SHA-256.
expect_signed_release() {
  local key=$1 out
  shift
  out=$(release "$@" 2>&1) || fail "the release with $key failed"$'\n'"$out"
  grep '^release:' <<<"$out"
  (cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "dist/SHA256SUMS does not match"
  osslsigncode verify -CAfile "$keys/cert.pem" -in "$dist/uninstall.exe" >"$work/verify.log" 2>&1 ||
    fail "$key: the signature does not verify against its certificate:"$'\n'"$(cat "$work/verify.log")"
  if osslsigncode verify -CAfile "$keys/other.pem" -in "$dist/uninstall.exe" >/dev/null 2>&1; then
    fail "$key: the signature verifies against a certificate that did not sign it"
  fi
  rm -f -- "$work/stripped.exe"
  osslsigncode remove-signature -in "$dist/uninstall.exe" -out "$work/stripped.exe" >/dev/null
  echo "release-test: SHA-256 of $first: $(sha256 "$first")"
  echo "release-test: SHA-256 of the release built by $builder in $source, signed with $key," \
    "signature removed: $(sha256 "$work/stripped.exe")"
  if ! cmp -s -- "$first" "$work/stripped.exe"; then
    echo "release-test: differing bytes (offset, then octal values):" >&2
    cmp -l -- "$first" "$work/stripped.exe" | head -n 20 >&2 || true
    fail "the two builds differ"
  fi
}

expect_signed_release "a PKCS#11 token" SOFTHSM2_CONF="$SOFTHSM2_CONF" \
  NUVRA_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so \
  NUVRA_SIGN_PKCS11_KEY="pkcs11:token=nuvra-release-test;object=signer;type=private" \
  NUVRA_SIGN_PKCS11_CERT="$keys/cert.pem" NUVRA_SIGN_PASSWORD="$password"
# Last, the one that the checks below run on.
expect_signed_release "a PKCS#12 file" NUVRA_SIGN_PKCS12="$keys/signer.p12" \
  NUVRA_SIGN_PASSWORD="$password"

bash tests/exe_check.sh "$dist/uninstall.exe" "$version"

# One complete headless run of the signed file, as the end-to-end suites run
# the build's, under Wine 8 in the prefix its suites used.
bash scripts/wine-prefix.sh "$build/wineprefix/wine8" >/dev/null
run=$(NUVRA_WINE=8 WINEPREFIX=$build/wineprefix/wine8 bash scripts/wine-env.sh \
  "$build/tests/e2e/e2e_install_tree.exe" \
  --gtest_filter='*/InstallTree.IsRemovedCompletely/Plain' "$dist/uninstall.exe" 2>&1) ||
  fail "the signed uninstall.exe failed its run under Wine:"$'\n'"$run"
grep -q '^\[  PASSED  \] 1 test\.' <<<"$run" ||
  fail "the run under Wine did not pass exactly one test:"$'\n'"$run"
echo "release-test: the signed uninstall.exe verifies, strips back to the build," \
  "passes exe_check and a complete headless run under Wine"
