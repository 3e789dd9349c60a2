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
# - a release asked of uncommitted changes, of an edit hidden as
#   assume-unchanged or skip-worktree, for a SOURCE_DATE_EPOCH not confirmed
#   or past 32 bits, of a commit dated past 32 bits, without Node.js (it
#   installs nothing, and says how), with an openssl not named that Debian's
#   archive does not hold as this machine's apt says, with the password given
#   two ways, in a file that others can read or reached through a link in a
#   shared folder, on a descriptor open on such a file or on a pipe that
#   never gives it, of a clone whose info/attributes or config would change
#   the export or run a program, or that cannot sign (a key file that is
#   missing, a wrong password, a token's wrong PIN, key or token label, each
#   with the engine's reason, an engine named that does not load, a PIN in
#   the key's URI, no PIN at all, all found before building; a file without
#   a key), stops with a clear message, prints no password, leaves no core and
#   nothing else in the tree and writes nothing to dist/; a confirmed date is
#   the program's, and is named; a clone whose git has core.autocrlf=true
#   runs it; the password on descriptor 8, and a PIN file that ends in CRLF,
#   are taken;
# - it builds from the commit alone: a build/release configured earlier with
#   flags that change the code, a header that git ignores, compiler flags in
#   the environment and core.autocrlf in the git config change none of its
#   bytes;
# - it runs none of the decoys first on the caller's PATH (a dpkg-query among
#   them that vouches for the others, as a hostile one would), nor a file
#   system monitor that the caller's ~/.gitconfig names;
# - the password is in no environment block or command line of the programs
#   that it is told to use, or of their ancestors up to the release
#   (stand-ins named as its tools write those down and run the real one), nor
#   in the trace that the caller's BASH_XTRACEFD and SHELLOPTS=xtrace ask
#   for, even when the caller execs the release with the old restart's
#   marker, nor in anything that the caller's own code (a BASH_ENV
#   program, an exported function named like a builtin, a PS4 with a command
#   in it) writes down, nor in a file or a core, whatever allexport, PS4 or
#   exported variables the caller's shell brings, and however the password
#   comes (the environment, a file, a descriptor); its run under bash -x, as
#   every run here is, never shows it;
# - install-deps.sh --release installs what the release uses and no more;
# - dist/ holds THIRD-PARTY-NOTICES.txt and SBOM.cdx.json beside the program,
#   both in SHA256SUMS: the bill of materials is valid CycloneDX 1.5 (its
#   schema checked by ajv-cli, and by the CycloneDX library's strict
#   validator, both of which npm installs in tests/sbom/), has NTIA's minimum
#   elements and package URLs as the purl specification writes them (read
#   alike by packageurl-js and purl), the dependencies the map shows, names
#   the shipped file's SHA-256 and version and each component that the
#   notices name, with its Debian package's installed version and its
#   upstream project, and the notices hold each of those packages' copyright
#   file whole; unsigned, every file of dist/ is the same from another clone;
#   and scripts/notices.sh stops, writing nothing, when the program was
#   linked with a file that no component with a notice accounts for.
#
#   bash tests/release_test.sh build/windows [quick]
#
# quick runs only the rows that build nothing, while working on them; CI runs
# all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $# -lt 1 || $# -gt 2 || ${2:-quick} != quick ]]; then
  echo "usage: $0 BUILD_DIR [quick]" >&2
  exit 64
fi
build=$(realpath -- "$1")
rows=${2:-all}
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
# A packager's git config that would change the files that git exports.
printf '[core]\n\tautocrlf = true\n' >"$work/home/.gitconfig"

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

# Stand-ins for the programs that the release is told to use (NUVRA_RELEASE_*):
# each writes down the environment it was given and the environment blocks
# of its ancestors up to the release's own shell (what /proc/PID/environ and
# /proc/PID/cmdline show to any process of the same user), then runs the real
# program with the same arguments, so that the release goes on exactly as it
# would. None may see the password. Only the process that the caller started
# with the password has it, until the release starts itself again without
# it.
spy=$work/spy
mkdir -- "$spy" "$spy/seen"
cat >"$work/stand-in" <<'EOF'
#!/bin/bash
# Builtins only.
seen=$1 real=$2
shift 2
{
  export -p
  pid=$PPID
  while [[ $pid -gt 1 ]]; do
    printf 'environment block of process %s:\n' "$pid"
    while IFS= read -r -d '' variable; do
      printf '%s\n' "$variable"
    done <"/proc/$pid/environ"
    command=$(while IFS= read -r -d '' word; do printf '%s ' "$word"; done <"/proc/$pid/cmdline")
    printf 'command line of process %s: %s\n' "$pid" "$command"
    [[ $command != *scripts/release.sh* ]] || break
    read -r _ _ _ pid _ <"/proc/$pid/stat"
  done
} >>"$seen" 2>&1
exec "$real" "$@"
EOF
for tool in node openssl osslsigncode; do
  real=$(type -P -- "$tool") || continue
  printf '#!/bin/bash\nexec /bin/bash %q %q %q "$@"\n' "$work/stand-in" "$spy/seen/$tool" "$real" \
    >"$spy/$tool"
  chmod 755 -- "$spy/$tool"
done
chmod 755 -- "$work/stand-in"
# Decoys first on the caller's PATH, for every program that the release
# runs: the release takes the system's own, and none of these may run. Each
# writes down that it ran, then runs the real one (apt-get and sudo fail),
# and the dpkg-query says that the decoys are Debian's, as a hostile one
# would. A file system monitor in a git config writes down the same way.
decoys=$work/decoys
ran=$work/decoys-ran
mkdir -- "$decoys" "$ran"
cat >"$work/decoy" <<'EOF'
#!/bin/bash
# Builtins only, since the decoys are first on PATH.
ran=$1 real=$2 self=$3 name=${3##*/}
shift 3
printf '%s\n' "$*" >>"$ran/$name"
case $name in
  apt-get | sudo) exit 1 ;;
  dpkg-query)
    if [[ $1 == -S && ${!#} == "${self%/*}"/* ]]; then
      package=${!#}
      package=${package##*/}
      printf '%s: %s\n' "${package/#node/nodejs}" "${!#}"
      exit 0
    fi
    ;;
esac
exec "$real" "$@"
EOF
chmod 755 -- "$work/decoy"
for tool in bash sh dirname git cmake ninja env sed awk grep sort tr cut paste head tail mktemp \
  chmod cp rm mv cmp sha256sum tar realpath readlink stat id dpkg-query apt-cache apt-get sudo \
  node openssl osslsigncode x86_64-w64-mingw32-objdump; do
  real=$(type -P -- "$tool") || real=/bin/false
  # shellcheck disable=SC2016 # the decoy's own $0 and $@
  printf '#!/bin/bash\nexec /bin/bash %q %q %q "$0" "$@"\n' "$work/decoy" "$ran" "$real" \
    >"$decoys/$tool"
  chmod 755 -- "$decoys/$tool"
done
printf '#!/bin/sh\necho "$*" >>%q\n' "$ran/fsmonitor" >"$work/fsmonitor"
chmod 755 -- "$work/fsmonitor"
# What the stand-ins saw of a password, and which decoys ran; the row says
# what ran.
expect_unseen() {
  local what=$1 seen
  shift
  seen=$(grep -lF -e NUVRA_SIGN_PASSWORD= "${@/#/-e}" -- "$spy/seen"/* 2>/dev/null) || true
  if [[ -n $seen ]]; then
    fail "$what: the password reached ${seen//$spy\/seen\//}, started by the release"
  fi
  seen=$(cd "$ran" && for program in *; do [[ ! -e $program ]] || printf '%s ' "$program"; done)
  if [[ -n $seen ]]; then
    fail "$what: the release ran, from the caller's PATH or git config, $seen"
  fi
  for program in ${started-}; do
    if ! grep -q '^environment block of process' -- "$spy/seen/$program" 2>/dev/null; then
      fail "$what: the stand-in for $program was not started, or read no environment block"
    fi
  done
  rm -f -- "$spy/seen"/*
}

# A second clone of the same commit, in another folder.
other=$work/other
git clone --quiet --no-hardlinks -- "$source" "$other"
# A clone made by a git whose core.autocrlf is true, which checks text out
# with CRLF unless the repository's attributes say otherwise.
crlf=$work/crlf
git -c core.autocrlf=true clone --quiet --no-hardlinks -- "$source" "$crlf"
# A clone whose last commit is dated past what the PE header's 32 bits hold.
future=$work/future
git clone --quiet --no-hardlinks -- "$source" "$future"
GIT_COMMITTER_DATE="@4294967296 +0000" git -C "$future" -c user.name="Release test" \
  -c user.email=release-test@localhost.invalid commit --quiet --allow-empty -m "From the future"

# Another user, as root can: nobody builds the copy.
as_builder=()
builder=$(id -un)
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup -- "$work"
  as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  builder=nobody
fi

# Runs the release, under bash -x as CI logs often do, in the copy (or in the
# folder in $copy) with only the given settings in its environment, the
# decoys first on its PATH, the stand-ins named as the tools that take the
# password (the release takes those from Debian's archive, or as named), and
# no terminal to prompt on. The caller's SOURCE_DATE_EPOCH, if any, is the
# one BUILD was built for, and is confirmed. $cores, if set, is the core size
# limit that the caller's shell allows; $forge, if set, has the caller exec
# the release with the marker that the old restart took, its own process ID;
# $without_node, if set, hides the system's node from it (as root: a mount
# of its own shows /dev/null there, which is no program).
named_tools=()
for tool in openssl osslsigncode node; do
  if [[ -e $spy/$tool ]]; then
    named_tools+=("NUVRA_RELEASE_${tool^^}=$spy/$tool")
  fi
done
system_node=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin type -P node) || true
release() {
  local hide=()
  if [[ -n ${without_node-} && -n $system_node ]]; then
    # shellcheck disable=SC2016 # sh's own
    hide=(unshare --mount sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$system_node")
  fi
  (cd "${copy:-$source}" && "${hide[@]}" "${as_builder[@]}" env -i PATH="$decoys:$PATH" HOME="$work/home" \
    LANG=C.UTF-8 TZ=Pacific/Kiritimati ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH} \
    ${SOURCE_DATE_EPOCH:+NUVRA_RELEASE_SOURCE_DATE=$SOURCE_DATE_EPOCH} "${named_tools[@]}" \
    "$@" /bin/bash -c "ulimit -c ${cores:-0} && umask 077 &&
      ${forge:+NUVRA_RELEASE_CLEAN=\$\$} exec /bin/bash -x scripts/release.sh" </dev/null)
}

# Each row: what is wrong, what the release must say, and its settings (a
# password among them, in NUVRA_SIGN_PASSWORD, in the file that
# NUVRA_SIGN_PASSWORD_FILE names or as a URI's pin-value, which it must
# neither print nor hand on, nor leave in a core file). $started, if set,
# names stand-ins that the release must have started, $unstarted those that
# it must not have started; $kept, a file that it
# must not have removed; $trace, a file where the caller's BASH_XTRACEFD
# goes, which must not show the password either.
# What git status shows of the copy, and its core files, which git ignores
# under build/.
tree_state() {
  (cd "${copy:-$source}" && find . -name .git -prune -o \( -name core -o -name 'core.[0-9]*' \) -print
    "${as_builder[@]}" env HOME="$work/home" git -c core.fsmonitor=false status --porcelain)
}
expect_refusal() {
  local what=$1 said=$2 out status=0 given before after
  shift 2
  given=$(printf '%s\n' "$@" | sed -n 's/^NUVRA_SIGN_PASSWORD=//p; s/.*;pin-value=\([^;]*\).*/\1/p'
    printf '%s\n' "$@" | sed -n 's/^NUVRA_SIGN_PASSWORD_FILE=//p' | xargs -r cat --)
  before=$(tree_state)
  out=$(release "$@" 2>&1) || status=$?
  if [[ $status -eq 0 ]]; then
    fail "$what: the release succeeded"$'\n'"$out"
  fi
  if grep -qF -e "$password" ${given:+-e "$given"} <<<"$out"; then
    fail "$what: the release printed a password"$'\n'"$out"
  fi
  after=$(tree_state)
  if [[ $after != "$before" ]]; then
    fail "$what: the release left files in the working tree (a core holds what the process held):" \
      $'\n'"$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after"))"
  fi
  if ! grep -qF -- "$said" <<<"$out"; then
    fail "$what: the release did not say \"$said\""$'\n'"$out"
  fi
  for program in ${unstarted-}; do
    if [[ -e $spy/seen/$program ]]; then
      fail "$what: the release started $program"$'\n'"$out"
    fi
  done
  if [[ -n ${trace-} ]] && grep -qF -e "$password" ${given:+-e "$given"} -- "$trace"; then
    fail "$what: the caller's trace shows a password"$'\n'"$(cat -- "$trace")"
  fi
  if [[ -n ${kept-} && ! -e $kept ]]; then
    fail "$what: the release removed $kept before it stopped"$'\n'"$out"
  fi
  if ! grep -q '^+ ' <<<"$out"; then
    fail "$what: the release was not traced"$'\n'"$out"
  fi
  if [[ -e ${copy:-$source}/dist ]]; then
    fail "$what: the release wrote dist/"
  fi
  expect_unseen "$what" "$password" ${given:+"$given"}
  echo "release-test: $what: stopped, saying \"$said\""
}

# The password in no process's environment block or command line, and in no
# file, whatever the caller's shell brings. Each row: what the caller's
# environment holds, and how the password comes (in NUVRA_SIGN_PASSWORD, or
# in a file that NUVRA_SIGN_PASSWORD_FILE names: the caller's BASH_ENV and
# PS4 run before the release can act, and see what the caller's environment
# holds); the release stops at the wrong password, once its tools have run.
# As root, the test runs the release as another user, for whom bash takes
# PS4 from the environment. What the caller's code records goes where the
# stand-ins write.
printf 'set -a\n' >"$work/allexport.sh"
printf '/usr/bin/env >>%q\n' "$spy/seen/bash-env-program" >"$work/runs-a-program.sh"
printf 'wrong-%s\n' "$password" >"$keys/wrong-password"
printf '%s\n' "$password" >"$keys/password"
chmod 644 -- "$work/allexport.sh" "$work/runs-a-program.sh"
chmod 600 -- "$keys/wrong-password" "$keys/password"
chown "$(stat -c %u:%g -- "$work")" -- "$keys/wrong-password" "$keys/password"
# Functions of the caller's, exported, named like the builtins they shadow.
records_with_a_trap="() { trap 'printf \"%s\\\\n\" \"\${password-}\" \"\${NUVRA_SIGN_PASSWORD-}\" >>$spy/seen/trap' DEBUG; builtin set \"\$@\"; }"
records_in_ps4="+\$(printf '%s\\n' \"\${password-}\${NUVRA_SIGN_PASSWORD-}\" >>$spy/seen/ps4)"
while IFS='|' read -r what way setting; do
  case $way in
    environment)
      started=openssl expect_refusal "the password with $what" "cannot open" NUVRA_SIGN_PKCS12="$keys/signer.p12" \
        NUVRA_SIGN_PASSWORD="wrong-$password" ${setting:+"$setting"} ;;
    file)
      started=openssl expect_refusal "the password in a file, with $what" \
        "cannot open $keys/signer.p12 with the password from NUVRA_SIGN_PASSWORD_FILE" \
        NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FILE="$keys/wrong-password" \
        ${setting:+"$setting"} ;;
  esac
done <<EOF
nothing else: the stand-ins read their own and their ancestors' environment blocks|environment|
allexport in SHELLOPTS|environment|SHELLOPTS=allexport
set -a in BASH_ENV|environment|BASH_ENV=$work/allexport.sh
an exported PS4 that names the password, run as $builder|environment|PS4=+\${password:+[pw=\$password]}[\${NUVRA_SIGN_PASSWORD-}]
an exported variable named password, empty, which an assignment in the release would keep exported|environment|password=
an exported function named set that installs a DEBUG trap recording the variables|environment|BASH_FUNC_set%%=$records_with_a_trap
nothing else|file|
a BASH_ENV that runs a program, which writes down its environment|file|BASH_ENV=$work/runs-a-program.sh
an exported PS4 whose command substitution writes the password to a file, run as $builder|file|PS4=$records_in_ps4
EOF

token=(SOFTHSM2_CONF="$SOFTHSM2_CONF" NUVRA_SIGN_PKCS11_MODULE=/usr/lib/softhsm/libsofthsm2.so
  NUVRA_SIGN_PKCS11_CERT="$keys/cert.pem")
pkcs11_key=("${token[@]}"
  NUVRA_SIGN_PKCS11_KEY="pkcs11:token=nuvra-release-test;object=signer;type=private")
# A tracked file edited, its edit hidden from git status.
hide_an_edit() {
  (cd "$source" && "${as_builder[@]}" env HOME="$work/home" sh -c \
    "echo edited >>README.md && git update-index --$1 README.md")
}
undo_the_edit() {
  (cd "$source" && "${as_builder[@]}" env HOME="$work/home" sh -c \
    "git update-index --no-$1 README.md && git checkout --quiet README.md")
}
# The copy is committed with the commit's date.
commit_date=$(git log -1 --format=%ct)
# A build/release left from before, which a refused release keeps.
mkdir -p -- "$source/build/release"
: >"$source/build/release/left-from-before"
chown -R "$(stat -c %u:%g -- "$work")" -- "$source/build"
cp -p -- "$keys/wrong-password" "$keys/open-password"
chmod 644 -- "$keys/open-password"

: >"$source/uncommitted"
expect_refusal "an uncommitted file" "the working tree has changes" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD="$password"
rm -- "$source/uncommitted"
for mark in assume-unchanged skip-worktree; do
  hide_an_edit "$mark"
  expect_refusal "an edit hidden as $mark" "marked assume-unchanged or skip-worktree" \
    NUVRA_SIGN_PASSWORD="$password"
  undo_the_edit "$mark"
done

# Each row: what is wrong, what the release says, and its settings beside a
# PKCS#12 key and a wrong password. Rows with a date check that it is
# refused, or taken, before build/release is emptied.
while IFS='|' read -r what said settings; do
  read -r -a settings <<<"$settings"
  kept=$source/build/release/left-from-before expect_refusal "$what" "$said" \
    NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD="wrong-$password" "${settings[@]}"
done <<EOF
a stray SOURCE_DATE_EPOCH, not confirmed|or confirm it with NUVRA_RELEASE_SOURCE_DATE=1700000000|SOURCE_DATE_EPOCH=1700000000 NUVRA_RELEASE_SOURCE_DATE=
the commit's date as SOURCE_DATE_EPOCH with a leading zero, the same number|cannot open|SOURCE_DATE_EPOCH=0$commit_date
a confirmation without a SOURCE_DATE_EPOCH|NUVRA_RELEASE_SOURCE_DATE=1700000000 was not needed|NUVRA_RELEASE_SOURCE_DATE=1700000000
a confirmed date past what the PE header's 32 bits hold|the PE header's 32-bit time stamp|SOURCE_DATE_EPOCH=4294967296 NUVRA_RELEASE_SOURCE_DATE=4294967296
the password both in NUVRA_SIGN_PASSWORD and in a file|give the password one way only|NUVRA_SIGN_PASSWORD_FILE=$keys/password
EOF
if [[ $(id -u) -eq 0 ]]; then
  without_node=1 expect_refusal "no Node.js" \
    "the bill of materials, dist/SBOM.cdx.json, is written with it" \
    NUVRA_RELEASE_NODE= NUVRA_SIGN_PASSWORD="$password"
  without_node=1 expect_refusal "no Node.js: the release installs nothing, and says how" \
    "this installs them (as root, or through sudo):" NUVRA_RELEASE_NODE= \
    NUVRA_SIGN_PASSWORD="$password"
else
  echo "release-test: the releases without Node.js were left out: hiding the system's node needs root"
fi
expect_refusal "a missing key file" "is not a readable file" \
  NUVRA_SIGN_PKCS12="$keys/missing.p12" NUVRA_SIGN_PASSWORD="$password"
expect_refusal "a wrong password" "cannot open" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD="wrong-password"
expect_refusal "a password file that others can read" "that is not yours alone" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FILE="$keys/open-password"
copy=$crlf expect_refusal "a clone checked out with core.autocrlf=true" "cannot open" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FILE="$keys/wrong-password"

# What the caller's PATH, git config and shell bring reaches nothing: a
# release runs the system's programs alone, git without the caller's config,
# and nothing traced before the restart. Each row: what the caller brings,
# what the release says, and its settings beside a PKCS#12 key and a wrong
# password; the decoys are first on PATH in every row.
# The system's openssl, not named, is taken only as the version that Debian's
# archive holds; which, on this machine, apt says.
if [[ -n $(apt-cache policy '?and(?exact-name(openssl),?any-version(?and(?installed,?origin("^Debian( Backports)?$"))))' 2>/dev/null) ]]; then
  system_openssl="cannot open $keys/signer.p12"
else
  system_openssl="which no archive of Debian's holds"
fi
mkdir -- "$work/fsmonitor-home"
printf '[core]\n\tfsmonitor = %s\n' "$work/fsmonitor" >"$work/fsmonitor-home/.gitconfig"
: >"$work/trace"
chown -R "$(stat -c %u:%g -- "$work")" -- "$work/fsmonitor-home" "$work/trace"
while IFS='|' read -r what said settings; do
  read -r -a settings <<<"$settings"
  expect_refusal "$what" "$said" NUVRA_SIGN_PKCS12="$keys/signer.p12" \
    NUVRA_SIGN_PASSWORD="wrong-$password" "${settings[@]}"
done <<EOF
an openssl and a dpkg-query first on PATH that vouch for each other, openssl not named|$system_openssl|NUVRA_RELEASE_OPENSSL=
a file system monitor in ~/.gitconfig|cannot open|HOME=$work/fsmonitor-home
EOF
forge=1 started=openssl expect_refusal "a caller that execs the release with its process ID as the marker" \
  "cannot open $keys/signer.p12 with the password from NUVRA_SIGN_PASSWORD" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD="wrong-$password"
trace=$work/trace expect_refusal "BASH_XTRACEFD and SHELLOPTS=xtrace, a PIN in the key's URI" \
  "NUVRA_SIGN_PKCS11_KEY holds a PIN" "${token[@]}" BASH_XTRACEFD=7 SHELLOPTS=xtrace \
  NUVRA_SIGN_PKCS11_KEY="pkcs11:token=nuvra-release-test;object=signer;type=private;pin-value=wrong-$password" \
  NUVRA_SIGN_PASSWORD="$password" 7>"$work/trace"

mkdir -p -- "$future/build/release"
: >"$future/build/release/left-from-before"
chown -R "$(stat -c %u:%g -- "$work")" -- "$future/build"
copy=$future kept=$future/build/release/left-from-before expect_refusal \
  "a commit dated past what the PE header's 32 bits hold" "the commit is dated 4294967296, past" \
  SOURCE_DATE_EPOCH= NUVRA_RELEASE_SOURCE_DATE= NUVRA_SIGN_PASSWORD="$password"

# Settings of the copy's own repository that would make the export other
# than the commit, or run a program: each is refused by name. Each row: what
# the copy holds, what the release says, the lines of .git/info/attributes
# and the settings of its .git/config (key=value, space-separated).
while IFS='|' read -r what said attributes config; do
  if [[ -n $attributes ]]; then
    printf '%b' "$attributes" >"$source/.git/info/attributes"
  fi
  for setting in $config; do
    git config --file "$source/.git/config" "${setting%%=*}" "${setting#*=}"
  done
  chown "$(stat -c %u:%g -- "$work")" -- "$source/.git/config" "$source/.git/info"/*
  kept=$source/build/release/left-from-before expect_refusal "$what" "$said" \
    NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD="wrong-$password"
  rm -f -- "$source/.git/info/attributes"
  for setting in $config; do
    git config --file "$source/.git/config" --unset "${setting%%=*}"
  done
  chown "$(stat -c %u:%g -- "$work")" -- "$source/.git/config"
done <<EOF
info/attributes that export CRLF, leave out messages.cpp and smudge CMakeLists.txt|info/attributes, which sets attributes outside the commit|*.cpp eol=crlf\\nuninstaller/messages.cpp export-ignore\\nCMakeLists.txt filter=evil\\n|filter.evil.smudge=sed\\ts/^project/#project/
a clean filter in the repository's config|filter.evil.clean=cat in the repository's config||filter.evil.clean=cat
a file system monitor in the repository's config|core.fsmonitor=$work/fsmonitor in the repository's config||core.fsmonitor=$work/fsmonitor
EOF

# The secret's descriptor and file meet one rule, and a descriptor that
# gives nothing ends the release. Each call: what comes, what the release
# says, its settings, and the descriptor that the caller opens.
expect_refusal "the password on descriptor 8" \
  "cannot open $keys/signer.p12 with the password from NUVRA_SIGN_PASSWORD_FD" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FD=8 8<"$keys/wrong-password"
expect_refusal "a descriptor open on a file that others can read" \
  "NUVRA_SIGN_PASSWORD_FD=3, a regular file that is not yours alone" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FD=3 3<"$keys/open-password"
mkfifo -m 600 -- "$work/silent"
chown "$(stat -c %u:%g -- "$work")" -- "$work/silent"
expect_refusal "a descriptor on a pipe whose writer never writes" \
  "NUVRA_SIGN_PASSWORD_FD=3 gave nothing within 60 seconds" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FD=3 3<>"$work/silent"
mkdir -m 1777 -- "$work/shared"
ln -s -- "$keys/wrong-password" "$work/shared/password"
expect_refusal "a password file named through a link in a folder that others can write" \
  "a symbolic link in $work/shared, a folder that others can write" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FILE="$work/shared/password"

# The token: before anything is built, since each try uses up one of its
# few; its reason told as the engine gives it; run where core files are
# allowed, and none left (the engine crashes once it has logged in with the
# right PIN and finds no such key). Each row: what is wrong, what the release
# says, the key's URI and the way the PIN comes.
printf '%s\r\n' "$password" >"$keys/crlf-password"
chmod 600 -- "$keys/crlf-password"
chown "$(stat -c %u:%g -- "$work")" -- "$keys/crlf-password"
usual_engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so
while IFS='|' read -r what said key pin; do
  read -r -a pin <<<"$pin"
  kept=$source/build/release/left-from-before cores=unlimited expect_refusal "the token: $what" "$said" "${token[@]}" \
    NUVRA_SIGN_PKCS11_KEY="$key" "${pin[@]}"
done <<EOF
a wrong PIN|on the PKCS#11 token: PIN incorrect|pkcs11:token=nuvra-release-test;object=signer;type=private|NUVRA_SIGN_PASSWORD_FILE=$keys/wrong-password
a wrong key label, the right PIN|on the PKCS#11 token: object not found|pkcs11:token=nuvra-release-test;object=no-such-key;type=private|NUVRA_SIGN_PASSWORD=$password
a wrong token label, the right PIN|on the PKCS#11 token: token not found|pkcs11:token=no-such-token;object=signer;type=private|NUVRA_SIGN_PASSWORD=$password
a PIN in the key's URI, which is never shown|NUVRA_SIGN_PKCS11_KEY holds a PIN|pkcs11:token=nuvra-release-test;object=signer;type=private;pin-value=wrong-$password|NUVRA_SIGN_PASSWORD=$password
the right PIN in a file that ends in CRLF, then a time-stamp server that is no URL|NUVRA_SIGN_TIMESTAMP_URL is not an http or https URL|pkcs11:token=nuvra-release-test;object=signer;type=private|NUVRA_SIGN_PASSWORD_FILE=$keys/crlf-password NUVRA_SIGN_TIMESTAMP_URL=no-url
a wrong PIN through the engine named, which is OpenSSL's usual one|on the PKCS#11 token: PIN incorrect|pkcs11:token=nuvra-release-test;object=signer;type=private|NUVRA_SIGN_PASSWORD_FILE=$keys/wrong-password NUVRA_SIGN_PKCS11_ENGINE=$usual_engine
the right PIN through an engine named that is none|could not load the PKCS#11 engine $work/no-engine.so|pkcs11:token=nuvra-release-test;object=signer;type=private|NUVRA_SIGN_PASSWORD_FILE=$keys/password NUVRA_SIGN_PKCS11_ENGINE=$work/no-engine.so
EOF
# No PIN at all: an empty one would cost a try; the token is not touched.
unstarted=openssl expect_refusal "the token: no PIN given" "no PIN: give it" "${pkcs11_key[@]}"

# install-deps.sh --release installs what the release uses and no more: the
# signing tools only with a key, and nothing of the tests. Stand-ins say that
# nothing is installed and take the install. Each row: the arguments, what
# must be installed, what must not.
mkdir -- "$work/apt"
printf '#!/bin/sh\nexit 1\n' >"$work/apt/dpkg-query"
printf '#!/bin/sh\nexit 0\n' >"$work/apt/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$work/apt/sudo"
chmod 755 -- "$work/apt"/*
while IFS='|' read -r arguments wanted unwanted; do
  read -r -a arguments <<<"$arguments"
  out=$(PATH="$work/apt:$PATH" bash scripts/install-deps.sh "${arguments[@]}" 2>&1) ||
    fail "install-deps.sh ${arguments[*]} failed:"$'\n'"$out"
  installed=" $(sed -n 's/^install-deps: installing //p' <<<"$out") "
  for package in $wanted; do
    [[ $installed == *" $package "* ]] ||
      fail "install-deps.sh ${arguments[*]} does not install $package:$installed"
  done
  for package in $unwanted; do
    [[ $installed != *" $package "* ]] ||
      fail "install-deps.sh ${arguments[*]} installs $package:$installed"
  done
  echo "release-test: install-deps.sh ${arguments[*]} installs${installed% }"
done <<'EOF'
--release|cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 git|wine64 g++ googletest debootstrap tmux clang-14 softhsm2 osslsigncode openssl libengine-pkcs11-openssl
--release pkcs12|osslsigncode openssl|wine64 softhsm2 libengine-pkcs11-openssl
--release pkcs11|osslsigncode openssl libengine-pkcs11-openssl|wine64 softhsm2
EOF


# scripts/notices.sh stops, writing nothing, when the program was linked with
# a file that no component with a notice accounts for. Each row: what BUILD's
# linker map gains, and what the script must say.
: >"$work/libleftover.a"
: >"$work/crtleftover.o"
expect_no_notice() {
  local what=$1 added=$2 said=$3 out status=0
  case $added in
    # An archive that gave a member, as the map's first part lists them.
    *.a) { sed -n 1p "$build/uninstall.exe.map"
      printf '%s(leftover.o)\n%30s main.cpp.obj (leftover)\n' "$added" ''
      sed 1d "$build/uninstall.exe.map"; } >"$work/map" ;;
    # An object loaded whole, as the start-up code is.
    *) { cat "$build/uninstall.exe.map"; printf 'LOAD %s\n' "$added"; } >"$work/map" ;;
  esac
  rm -f -- "$work/notices.txt" "$work/components.tsv"
  out=$(bash scripts/notices.sh "$work/map" "$work/notices.txt" "$work/components.tsv" 2>&1) ||
    status=$?
  if [[ $status -eq 0 ]]; then
    fail "notices for $what: succeeded"$'\n'"$out"
  fi
  if ! grep -qF -- "$said" <<<"$out"; then
    fail "notices for $what: did not say \"$said\""$'\n'"$out"
  fi
  if [[ -e $work/notices.txt || -e $work/components.tsv ]]; then
    fail "notices for $what: wrote its files all the same"
  fi
  echo "release-test: notices for $what: stopped, saying \"$said\""
}
bash scripts/notices.sh "$build/uninstall.exe.map" "$work/notices.txt" "$work/components.tsv" ||
  fail "scripts/notices.sh fails on BUILD's own linker map"
expect_no_notice "an archive that no package installed" "$work/libleftover.a" \
  "no Debian package installed $work/libleftover.a"
expect_no_notice "an object that no package installed" "$work/crtleftover.o" \
  "no Debian package installed $work/crtleftover.o"
expect_no_notice "the host's libgcc.a, of a package with no notice here" \
  "$(gcc -print-libgcc-file-name)" "belongs to no component with a notice"

if [[ $rows == quick ]]; then
  echo "release-test: the quick rows passed; the releases that build were left out"
  exit 0
fi
# This one builds, then fails at the signature itself.
expect_refusal "a key file without a key" "signing failed" \
  NUVRA_SIGN_PKCS12="$keys/no-key.p12" NUVRA_SIGN_PASSWORD="$password"

dist=$source/dist
# Releases with KEY (its settings as arguments): dist/ holds its checksums and
# a signature by the throwaway certificate alone, which, removed, gives back
# this build's bytes: two builds, one SHA-256.
expect_signed_release() {
  local key=$1 out found core_files
  shift
  out=$(release "$@" 2>&1) || fail "the release with $key failed"$'\n'"$out"
  grep '^release:' <<<"$out"
  if grep -qF -- "$password" <<<"$out"; then
    fail "the release with $key printed the password"$'\n'"$out"
  fi
  expect_unseen "the release with $key" "$password"
  # Nor in any file it wrote, or a core.
  found=$(grep -rlF -- "$password" "$source" 2>/dev/null) || true
  core_files=$(find "$source" \( -name core -o -name 'core.[0-9]*' \) -print)
  if [[ -n $found$core_files ]]; then
    fail "the release with $key left the password in files, or cores:"$'\n'"$found$core_files"
  fi
  expect_dist "$dist" "the release with $key"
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

# The validator of the bill of materials, at the versions that
# tests/sbom/package-lock.json pins, installed beside it (git-ignored) when
# any of them is missing or at another version.
sbom_tools=$root/tests/sbom
# shellcheck disable=SC2016 # a template literal of JavaScript
if ! (cd "$sbom_tools" && node -e '
  const lock = require("./package-lock.json");
  for (const [where, { version }] of Object.entries(lock.packages)) {
    if (where !== "" && require(`./${where}/package.json`).version !== version) process.exit(1);
  }' 2>/dev/null); then
  echo "release-test: installing the validator of tests/sbom/package-lock.json"
  (cd "$sbom_tools" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

# What dist/ in DIR holds beside the program, checked as a packager would:
# SHA256SUMS names its three files and they match; the bill of materials is
# valid CycloneDX 1.5 and true to the program, the notices and the packages.
expect_dist() {
  local dir=$1 what=$2 listed
  listed=$(cut -d ' ' -f 3- "$dir/SHA256SUMS" | LC_ALL=C sort | paste -sd ' ')
  if [[ $listed != "SBOM.cdx.json THIRD-PARTY-NOTICES.txt uninstall.exe" ]]; then
    fail "$what: SHA256SUMS lists $listed"
  fi
  (cd "$dir" && sha256sum --check --quiet SHA256SUMS) || fail "$what: dist/SHA256SUMS does not match"
  if ! "$sbom_tools/node_modules/.bin/ajv" validate --spec=draft7 --strict-schema=false \
    -c ajv-formats -c ajv-formats-draft2019 -s "$sbom_tools/schema/bom-1.5.schema.json" \
    -r "$sbom_tools/schema/spdx.schema.json" -r "$sbom_tools/schema/jsf-0.82.schema.json" \
    -d "$dir/SBOM.cdx.json" --errors=text >"$work/ajv.log" 2>&1; then
    fail "$what: dist/SBOM.cdx.json is not valid CycloneDX 1.5:"$'\n'"$(cat "$work/ajv.log")"
  fi
  node "$sbom_tools/check.js" "$dir" "$version" "$build/uninstall.exe.map" || fail "$what: dist/SBOM.cdx.json is not true"
}

# Leftovers of an earlier experiment in the copy, none of which git status
# shows: a build/release configured with flags that change the code, and a
# header that git ignores which the build would take for <windows.h>. Left
# just before the first release that builds, as the builder: each release
# clears build/release.
leave_leftovers() {
  if ! (cd "$source" && "${as_builder[@]}" env -i PATH="$PATH" HOME="$work/home" cmake \
    --preset release "-DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer -DLEFT_FROM_AN_EARLIER_EXPERIMENT=1" \
    >"$work/poison.log" 2>&1); then
    fail "configuring the poisoned build/release failed:"$'\n'"$(cat "$work/poison.log")"
  fi
  grep -q -- '-fno-omit-frame-pointer' "$source/build/release/CMakeCache.txt" ||
    fail "the poisoned build/release does not hold its flags"
  cat >"$source/uninstaller/windows.h" <<'EOF'
#pragma once
#pragma GCC system_header
#include_next <windows.h>
#ifdef __cplusplus
[[gnu::used]] static const char leftOver[] = "left from an earlier experiment";
#endif
EOF
  chmod 644 -- "$source/uninstaller/windows.h"
  echo /uninstaller/windows.h >>"$source/.git/info/exclude"
  local status
  status=$(cd "$source" && "${as_builder[@]}" env HOME="$work/home" git status --porcelain) ||
    fail "git status in the copy failed"
  [[ -z $status ]] || fail "the leftovers show in git status:"$'\n'"$status"
}

# Unsigned: first from the copy with its leftovers, and with compiler flags
# in the environment (each would change the code), then from the other clone.
# Both give BUILD's program, and the same dist/ to the byte.
expect_unsigned_release() {
  local what=$1 out
  shift
  out=$(release NUVRA_SIGN_PASSWORD="$password" "$@" 2>&1) || fail "$what failed"$'\n'"$out"
  grep '^release:' <<<"$out"
  if grep -qF -- "$password" <<<"$out"; then
    fail "$what printed the password"$'\n'"$out"
  fi
  if ! grep -q '^release: .*built with .*GCC.*, GNU ld .*binutils.*, cmake version .* and ninja ' \
    <<<"$out"; then
    fail "$what: the release line names no compiler, binutils, CMake and Ninja"$'\n'"$out"
  fi
  expect_unseen "$what" "$password"
  expect_dist "${copy:-$source}/dist" "$what"
  if ! cmp -s -- "$first" "${copy:-$source}/dist/uninstall.exe"; then
    echo "release-test: differing bytes (offset, then octal values):" >&2
    cmp -l -- "$first" "${copy:-$source}/dist/uninstall.exe" | head -n 20 >&2 || true
    fail "$what: its uninstall.exe is not BUILD's"
  fi
}
leave_leftovers
expect_unsigned_release "the release beside leftovers, with flags in its environment" \
  CXXFLAGS="-fno-omit-frame-pointer -DLEFT_FROM_THE_ENVIRONMENT=1" \
  LDFLAGS=-Wl,--disable-high-entropy-va
copy=$other expect_unsigned_release "the release of another clone"
if ! diff -r -- "$source/dist" "$other/dist" >/dev/null; then
  diff -r -- "$source/dist" "$other/dist" | head -n 40 >&2 || true
  fail "two clones of one commit gave different dist/ folders"
fi
echo "release-test: unsigned, from two clones (one beside leftovers):" \
  "the same dist/, uninstall.exe that of BUILD; SHA256SUMS:"
cat -- "$other/dist/SHA256SUMS"

# Another date, confirmed: the program's time stamp, the release line and the
# bill of materials say it.
out=$(copy=$other release SOURCE_DATE_EPOCH=1700000000 NUVRA_RELEASE_SOURCE_DATE=1700000000 2>&1) ||
  fail "the release with a confirmed SOURCE_DATE_EPOCH failed"$'\n'"$out"
grep -q '^release: .*(SOURCE_DATE_EPOCH=1700000000, confirmed, not the commit.s date)' <<<"$out" ||
  fail "the release line does not name the confirmed date"$'\n'"$out"
pe_header=$(od -An -tu4 -j 60 -N 4 -- "$other/dist/uninstall.exe" | tr -d ' ')
[[ $(od -An -tu4 -j $((pe_header + 8)) -N 4 -- "$other/dist/uninstall.exe" | tr -d ' ') == 1700000000 ]] ||
  fail "the release with a confirmed SOURCE_DATE_EPOCH does not carry that date"
# shellcheck disable=SC2016 # JavaScript
node -e '
  const bom = require(process.argv[1]);
  const said = Object.fromEntries(bom.metadata.component.properties.map((p) => [p.name, p.value]));
  if (said["nuvra:source-date"] !== "1700000000" || said["nuvra:source-date-from"] !== "SOURCE_DATE_EPOCH" ||
      bom.metadata.timestamp !== "2023-11-14T22:13:20Z") process.exit(1);' "$other/dist/SBOM.cdx.json" ||
  fail "the bill of materials does not record the confirmed date"
echo "release-test: a confirmed SOURCE_DATE_EPOCH is the program's date, named on the release line" \
  "and in the bill of materials"

# Signed releases whose caller brings every hostile setting of the rows
# above at once, the password in a file and on a descriptor, run where core
# files are allowed.
printf 'set -a\n/usr/bin/env >>%q\n' "$spy/seen/bash-env-program" >"$work/hostile.sh"
chmod 644 -- "$work/hostile.sh"
hostile=(SHELLOPTS=allexport BASH_ENV="$work/hostile.sh" password= "BASH_FUNC_set%%=$records_with_a_trap"
  PS4="$records_in_ps4")
cores=unlimited expect_signed_release "a PKCS#11 token, the PIN in a file" "${pkcs11_key[@]}" \
  NUVRA_SIGN_PASSWORD_FILE="$keys/password" "${hostile[@]}"
# Last, the one that the checks below run on.
cores=unlimited expect_signed_release "a PKCS#12 file, the password on a descriptor" \
  NUVRA_SIGN_PKCS12="$keys/signer.p12" NUVRA_SIGN_PASSWORD_FD=3 "${hostile[@]}" 3<"$keys/password"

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
