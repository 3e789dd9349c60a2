#!/usr/bin/env bash
# Builds the release of uninstall.exe from the checked-out commit alone,
# checks what it carries, signs it when a certificate is configured, and
# writes to dist/
#
#   uninstall.exe             the program
#   THIRD-PARTY-NOTICES.txt   the notices of the toolchain's components that
#                             it carries, linked statically
#   SBOM.cdx.json             its bill of materials (CycloneDX 1.5): the
#                             program, its SHA-256 and version, each of those
#                             components with the Debian package it came from
#                             and the upstream project it is built from, and
#                             the tools that built it (scripts/sbom.js)
#   SHA256SUMS                the SHA-256 of the three
#
# It prints the SHA-256 of the unsigned build (what anyone rebuilding the
# commit gets, and what the signed file gives once its signature is removed)
# and of the file shipped, the date it was built for, and the compiler,
# binutils, CMake and Ninja it was built with. Unsigned, every file in dist/
# is the same, byte for byte, from any clone of the commit built with the
# same Debian packages.
#
#   bash scripts/release.sh
#
# The date is the commit's. SOURCE_DATE_EPOCH, when it says another, is
# refused unless NUVRA_RELEASE_SOURCE_DATE repeats it.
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
# The password never stays in any process's environment block. A shell's
# unset removes a variable from what its children are given, not from the
# block it was started with, which /proc/PID/environ shows to any process of
# the same user for as long as the shell runs. So the script's first act is
# to start itself again, without the variable, the password on a file
# descriptor. It then reaches OpenSSL and osslsigncode on a pipe, never on a
# command line (which any user can read with ps), and is never printed: the
# caller's allexport (SHELLOPTS, bash -a, set -a in BASH_ENV) would export it
# to every child, and the caller's PS4 could print it under bash -x, so both
# are set here. dist/ is replaced only once everything has succeeded: a
# release that fails leaves dist/ as it was.

# Builtins only until the password is out of the environment: every program
# started before would inherit it (even dirname, for the cd below). Tracing
# is off meanwhile, or bash -x would print it, through the caller's PS4 too;
# it comes back as it was.
{
  xtrace=${-//[!x]/}
  set +x
} 2>/dev/null
set -euo pipefail +o allexport
PS4='+ '
if [[ -v NUVRA_SIGN_PASSWORD ]]; then
  password=$NUVRA_SIGN_PASSWORD
  unset NUVRA_SIGN_PASSWORD
  # A here-string is the shell's own pipe (or a deleted file), read below.
  NUVRA_RELEASE_PASSWORD_ON_FD=3 exec "$BASH" ${xtrace:+-x} -- "$0" "$@" 3<<<"$password"
fi
password=
if [[ ${NUVRA_RELEASE_PASSWORD_ON_FD-} == 3 ]]; then
  IFS= read -r password <&3 || true
  exec 3<&-
fi
unset NUVRA_RELEASE_PASSWORD_ON_FD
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

# A value of OpenSSL's configuration file, quoted, with a quote, a backslash
# or a $ in it escaped.
openssl_quote() {
  local value=${1//\\/\\\\}
  value=${value//\"/\\\"}
  printf '"%s"' "${value//\$/\\\$}"
}

# OpenSSL's configuration that loads its PKCS#11 engine (ENGINE: its file,
# or empty for the usual one) with MODULE, as osslsigncode does.
pkcs11_engine_config() {
  local module=$1 engine=$2
  printf 'openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n'
  printf '[pkcs11]\nengine_id = pkcs11\n'
  # The engine's own file first: the commands after it go to that engine.
  if [[ -n $engine ]]; then
    printf 'dynamic_path = %s\n' "$(openssl_quote "$engine")"
  fi
  printf 'MODULE_PATH = %s\ninit = 0\n' "$(openssl_quote "$module")"
}

# --- What is released: a commit, and how it is signed, checked before building.

if [[ $(git rev-parse --is-inside-work-tree 2>/dev/null) != true ]]; then
  fail "$PWD is not a git checkout: a release is built from a commit"
fi
changes=$(git status --porcelain)
if [[ -n $changes ]]; then
  fail "the working tree has changes, and a release is built from a commit only:"$'\n'"$changes"
fi
# git status does not look at files marked assume-unchanged or skip-worktree:
# an edit to one would seem released while the commit's file is built.
hidden=$(git ls-files -v | sed -n 's/^[[:lower:]S] //p')
if [[ -n $hidden ]]; then
  fail "these files are marked assume-unchanged or skip-worktree, so git status shows no edit" \
    "to them, and a release builds the commit's version: clear the marks with" \
    "git update-index --no-assume-unchanged --no-skip-worktree FILE..."$'\n'"$hidden"
fi

# The date the release is built for: the commit's, so that anyone rebuilding
# the commit gets the same bytes. A SOURCE_DATE_EPOCH left in the shell would
# change the PE time stamp, the bill of materials and SHA256SUMS without a
# word, so another date is taken only when NUVRA_RELEASE_SOURCE_DATE repeats
# it; then the release line and the bill of materials name it.
commit=$(git rev-parse HEAD)
commit_date=$(git log -1 --format=%ct)
source_date=$commit_date
source_date_origin=commit
if [[ -n ${SOURCE_DATE_EPOCH-} && $SOURCE_DATE_EPOCH != "$commit_date" ]]; then
  if [[ ! $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
    fail "SOURCE_DATE_EPOCH is not a number of seconds since 1970: $SOURCE_DATE_EPOCH"
  fi
  if [[ ${NUVRA_RELEASE_SOURCE_DATE-} != "$SOURCE_DATE_EPOCH" ]]; then
    fail "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is not the commit's date ($commit_date), and a" \
      "release built for another date has other bytes than a rebuild of the commit: unset it," \
      "or confirm it with NUVRA_RELEASE_SOURCE_DATE=$SOURCE_DATE_EPOCH"
  fi
  source_date=$SOURCE_DATE_EPOCH
  source_date_origin=SOURCE_DATE_EPOCH
fi

# Only what the release uses, and the signing tools only when it signs.
if [[ -n $pkcs12 && -n $module ]]; then
  fail "NUVRA_SIGN_PKCS12 and NUVRA_SIGN_PKCS11_MODULE are both set: choose one key"
fi
signing=
if [[ -n $pkcs12 ]]; then
  signing=pkcs12
elif [[ -n $module ]]; then
  signing=pkcs11
fi
# The bill of materials is written by a Node.js script; said before
# install-deps.sh, which may need root to install it.
if ! command -v node >/dev/null; then
  echo "release: Node.js (node) is missing; the bill of materials, dist/SBOM.cdx.json, is written" \
    "with it, and scripts/install-deps.sh --release installs it (as root)" >&2
fi
bash scripts/install-deps.sh --release ${signing:+"$signing"}

sign=()
if [[ -n $pkcs12 ]]; then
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
  engine=${NUVRA_SIGN_PKCS11_ENGINE-}
  if [[ -n $engine ]]; then
    sign+=(-pkcs11engine "$engine")
  fi
  # A wrong PIN shows now rather than after the build, and costs the token
  # one of its few tries either way: OpenSSL loads the key through the same
  # engine and module as osslsigncode will, which logs in to the token.
  # Only the token's reason is kept of what it says (the engine may crash
  # after a failed login).
  if ! said=$(OPENSSL_CONF=<(pkcs11_engine_config "$module" "$engine") \
    openssl pkey -engine pkcs11 -inform engine -in "$key" -noout -passin fd:3 \
    3< <(password_pipe) 2>&1 </dev/null); then
    reason=$(sed -n 's/.*:PKCS#11 module:[^:]*:\([^:]*\):.*/\1/p' <<<"$said" | sed -n 1p)
    fail "cannot log in to the PKCS#11 token for $key with the PIN in NUVRA_SIGN_PASSWORD" \
      "(${reason:-no reason given}); nothing was built"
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

# The commit's files, exported afresh into an empty folder and configured
# there from nothing. A build folder left from earlier (its CMakeCache.txt
# keeps whatever flags it was once configured with), a file git ignores, or
# a compiler or CMake setting in the caller's environment (CXXFLAGS,
# LDFLAGS, CMAKE_*) would otherwise reach the program while the working tree
# looks clean. CMake and the compilers get PATH and the source's date alone.
# git archive converts line ends as the caller's git config says
# (core.autocrlf=true gives CRLF, which bash scripts and CMake files do not
# survive) and applies attributes from outside the commit: neither may.
export_dir=build/release
rm -rf -- "$export_dir"
mkdir -p -- "$export_dir/source"
git -c core.autocrlf=false -c core.eol=lf -c core.attributesFile=/dev/null \
  archive --format=tar "$commit" | tar -x -C "$export_dir/source"
clean_env=(env -i PATH="$PATH" SOURCE_DATE_EPOCH="$source_date")
# A warning while configuring (a variable the project no longer uses, say)
# would leave the packager to judge whether the build is right: the release
# configures without one, or stops.
configure_log=$PWD/$export_dir/configure.log
(
  cd -- "$export_dir/source"
  if ! "${clean_env[@]}" cmake --preset release --fresh >/dev/null 2>"$configure_log" ||
    grep -q 'Warning' -- "$configure_log"; then
    cat -- "$configure_log" >&2
    echo "release: configuring the release preset failed or warned" >&2
    exit 1
  fi
  "${clean_env[@]}" cmake --build --preset release
)
# The checks and the writers of dist/ are the commit's too.
tree=$export_dir/source
build=$tree/build/release
unsigned=$build/uninstall.exe
notes_dir=$(mktemp -d "$export_dir/notices.XXXXXX")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bash "$tree/tests/exe_check.sh" "$unsigned" "$version"

# The tools that built it, with the Debian packages they came from: what a
# rebuild needs to give the same bytes. The compiler, linker, CMake and Ninja
# are the ones the build's cache names.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
tools=$notes_dir/tools.tsv
built_with=()
# Each tool: its name in the bill of materials, its program, and the line of
# its --version that names it.
while IFS='|' read -r name program; do
  package=$(dpkg-query -S -- "$(realpath -- "$(command -v -- "$program")")" | sed -n '1s/:.*//p') ||
    fail "no Debian package installed $program"
  says=$("$program" --version | sed -n 1p)
  # Ninja says its version alone.
  [[ $says == *[[:alpha:]]* ]] || says="ninja $says"
  built_with+=("$says ($package $(dpkg-query -W -f='${Version}' -- "$package"))")
  printf '%s\t%s\n' "$name" "$package" >>"$tools"
done <<EOF
mingw-w64 GCC (C++ compiler)|$compiler
mingw-w64 binutils (linker)|$("$compiler" -print-prog-name=ld)
CMake|$(cached CMAKE_COMMAND)
Ninja|$(cached CMAKE_MAKE_PROGRAM)
EOF

# The notices of what it carries of the toolchain; a component without one
# stops the release here.
bash "$tree/scripts/notices.sh" "$build/uninstall.exe.map" "$notes_dir/THIRD-PARTY-NOTICES.txt" \
  "$notes_dir/components.tsv" ||
  fail "a linked component has no notice or licence (above); dist/ was left as it was"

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
cp -- "$notes_dir/THIRD-PARTY-NOTICES.txt" "$stage/THIRD-PARTY-NOTICES.txt"
# Who ships it: the company its version resource names.
supplier=$(sed -n 's/^ *VALUE "CompanyName", "\(.*\)"$/\1/p' "$tree/uninstaller/uninstall.rc.in")
node "$tree/scripts/sbom.js" "$notes_dir/components.tsv" "$tools" exe="$stage/uninstall.exe" \
  unsigned-sha256="$unsigned_sum" version="$version" commit="$commit" \
  source-date="$source_date" source-date-origin="$source_date_origin" supplier="$supplier" \
  >"$stage/SBOM.cdx.json"
(cd "$stage" && sha256sum uninstall.exe THIRD-PARTY-NOTICES.txt SBOM.cdx.json >SHA256SUMS)
rm -rf dist
mv -- "$stage" dist
trap - EXIT

read -r shipped_sum _ < <(sha256sum dist/uninstall.exe)
stamp=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$unsigned" | sed -n 's/^Time\/Date[[:space:]]*//p')
if [[ $source_date_origin == commit ]]; then
  built_for="the commit's date"
else
  built_for="SOURCE_DATE_EPOCH=$source_date, confirmed, not the commit's date"
fi
last=$((${#built_with[@]} - 1))
echo "release: Nuvra uninstaller $version, commit $commit, time stamp $stamp UTC ($built_for)," \
  "built with $(printf '%s, ' "${built_with[@]:0:last}")and ${built_with[last]}"
echo "release: SHA-256 of the unsigned build: $unsigned_sum"
echo "release: SHA-256 of dist/uninstall.exe: $shipped_sum"
echo "release: wrote dist/uninstall.exe, dist/THIRD-PARTY-NOTICES.txt, dist/SBOM.cdx.json" \
  "and dist/SHA256SUMS"
