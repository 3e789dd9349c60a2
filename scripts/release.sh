#!/usr/bin/env bash
# Builds the release of uninstall.exe from the checked-out commit alone,
# checks what it carries, signs it when a certificate is configured, and
# writes to dist/
#
#   uninstall.exe             the program
#   THIRD-PARTY-NOTICES.txt   the notices of the toolchain's components that
#                             it carries, linked statically
#   SBOM.cdx.json             its bill of materials (CycloneDX 1.5): the
#                             program, its SHA-256 and version, the Debian
#                             packages it carries code of with those
#                             components nested in them, the upstream
#                             project each is built from, what each component
#                             depends on (from the linker's map), and the
#                             tools that built it (scripts/sbom.js)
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
# refused unless NUVRA_RELEASE_SOURCE_DATE repeats it, and so is one that the
# PE header's 32-bit time stamp cannot hold.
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
#   NUVRA_SIGN_TIMESTAMP_URL  (optional) an RFC 3161 time-stamp server, so that
#                             the signature outlives the certificate
#
# The PKCS#12 file's password or the token's PIN comes in one way, either
#
#   NUVRA_SIGN_PASSWORD_FD    a file descriptor (3 or above) open on it,
#   NUVRA_SIGN_PASSWORD_FILE  a file holding it,
#                             or, with neither, a prompt when standard input
#                             is a terminal;
#   NUVRA_SIGN_PASSWORD       the password itself: the weakest way in, kept
#                             for old callers. The caller's shell, its BASH_ENV
#                             and PS4 all see it before this script can act.
#
# A descriptor and a file meet one rule: what is open must be a file, a pipe
# or a socket that the signer owns and nobody else may read or write, and a
# file's path must not pass through a symbolic link, or an entry of another
# user's, in a folder that others can write. The open descriptor itself is
# checked and then read, once: its first line, without its line end (LF or
# CRLF). A descriptor that gives nothing within a minute ends the release.
#
# The release runs the system's own programs, from /usr/sbin, /usr/bin, /sbin
# and /bin, whatever the caller's PATH holds. OpenSSL and osslsigncode, which
# take the password, must be the versions that Debian's archive holds, as
# apt's lists say, or be named (NUVRA_RELEASE_OPENSSL,
# NUVRA_RELEASE_OSSLSIGNCODE: a full path); Node.js too may be named
# (NUVRA_RELEASE_NODE). The release installs nothing; it says what is missing
# and the command that installs it.
#
# The script's first act is to start itself again in a clean environment:
# env -i with the few variables the release reads and the system's PATH,
# bash --noprofile --norc. Whatever the caller's environment holds (a
# BASH_ENV, exported functions named like builtins, a PS4 with a command in
# it, allexport, an exported variable that happens to share a name with one
# of this script's) then never runs or is handed on while the password is
# known. Until then only assignments and POSIX special builtins run, with
# tracing off from the third line on: in POSIX mode bash finds those before
# any function, so an exported function named exec or unset cannot step in,
# and neither bash -x nor BASH_XTRACEFD shows the token's URI.
# NUVRA_SIGN_PASSWORD goes to the new shell on a descriptor, never in its
# environment block (which /proc/PID/environ shows to any process of the same
# user for as long as the process runs). The password then reaches OpenSSL
# and osslsigncode on a pipe, never on a command line, and is never printed,
# under bash -x too. Core dumps are off: a tool that crashes while it holds
# the password leaves no copy of it on disk. dist/ is replaced only once
# everything has succeeded: a release that fails leaves dist/ as it was.
#
# The boundary is the signing account: any process of the same user can read
# the pipe under /proc/PID/fd while OpenSSL holds it. Sign as an account (or
# on a signing service) that runs nothing else.

# A caller's bash -x traces these three to /dev/null, and a BASH_XTRACEFD
# these three alone.
{
  POSIXLY_CORRECT=1
  nuvra_xtrace=${-//[!x]/}
  set +x
} 2>/dev/null
# The new shell knows itself by a token drawn here, at random, after the
# caller's code has run, and handed on twice: in NUVRA_RELEASE_CLEAN, with
# the number of a descriptor open on a pipe that gives it again. The process
# ID would not do: exec keeps it, so a caller that execs this script has the
# ID the new shell would have. Nothing left in an environment passes the
# check; code of the caller's that runs in this very process (its BASH_ENV)
# could pass it only by copying the restart on purpose. A marker that does
# not pass is dropped, and the restart made.
if ! { [[ ${NUVRA_RELEASE_CLEAN-} =~ ^([1-9][0-9]+):([0-9]+)$ &&
  ${BASH_REMATCH[1]} != "${NUVRA_SIGN_PASSWORD_FD-}" &&
  $(<"/dev/fd/${BASH_REMATCH[1]}") == "${BASH_REMATCH[2]}" ]]; } 2>/dev/null; then
  nuvra_token=$SRANDOM$SRANDOM$SRANDOM$SRANDOM
  # Descriptors that bash picks, from 10 up, among those not open: the
  # caller's own, the password's among them, are left alone.
  exec {nuvra_token_fd}<<<"$nuvra_token"
  nuvra_password_fd=
  if [[ -v NUVRA_SIGN_PASSWORD ]]; then
    exec {nuvra_password_fd}<<<"$NUVRA_SIGN_PASSWORD"
  fi
  # A PIN written into the token's URI would be handed on, and shown on a
  # command line: only the fact goes on, and the release refuses it.
  # (A caller's nounset may be on: every variable is read with a default.)
  nuvra_uri=${NUVRA_SIGN_PKCS11_KEY-}
  if [[ ${nuvra_uri,,} == *pin-value* || ${nuvra_uri,,} == *pin-source* ]]; then
    NUVRA_SIGN_PKCS11_KEY=pin-in-uri:
  fi
  nuvra_uri=${NUVRA_SIGN_PKCS11_CERT-}
  if [[ ${nuvra_uri,,} == *pin-value* || ${nuvra_uri,,} == *pin-source* ]]; then
    NUVRA_SIGN_PKCS11_CERT=pin-in-uri:
  fi
  unset password NUVRA_SIGN_PASSWORD nuvra_uri
  exec /usr/bin/env -i NUVRA_RELEASE_CLEAN="$nuvra_token_fd:$nuvra_token" \
    ${nuvra_password_fd:+NUVRA_RELEASE_PASSWORD_ON_FD=$nuvra_password_fd} \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    ${HOME+"HOME=$HOME"} ${LANG+"LANG=$LANG"} ${LC_ALL+"LC_ALL=$LC_ALL"} \
    ${TMPDIR+"TMPDIR=$TMPDIR"} ${http_proxy+"http_proxy=$http_proxy"} \
    ${https_proxy+"https_proxy=$https_proxy"} ${no_proxy+"no_proxy=$no_proxy"} \
    ${SOFTHSM2_CONF+"SOFTHSM2_CONF=$SOFTHSM2_CONF"} \
    ${SOURCE_DATE_EPOCH+"SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"} \
    ${NUVRA_RELEASE_SOURCE_DATE+"NUVRA_RELEASE_SOURCE_DATE=$NUVRA_RELEASE_SOURCE_DATE"} \
    ${NUVRA_RELEASE_OPENSSL+"NUVRA_RELEASE_OPENSSL=$NUVRA_RELEASE_OPENSSL"} \
    ${NUVRA_RELEASE_OSSLSIGNCODE+"NUVRA_RELEASE_OSSLSIGNCODE=$NUVRA_RELEASE_OSSLSIGNCODE"} \
    ${NUVRA_RELEASE_NODE+"NUVRA_RELEASE_NODE=$NUVRA_RELEASE_NODE"} \
    ${NUVRA_SIGN_PKCS12+"NUVRA_SIGN_PKCS12=$NUVRA_SIGN_PKCS12"} \
    ${NUVRA_SIGN_PKCS11_MODULE+"NUVRA_SIGN_PKCS11_MODULE=$NUVRA_SIGN_PKCS11_MODULE"} \
    ${NUVRA_SIGN_PKCS11_KEY+"NUVRA_SIGN_PKCS11_KEY=$NUVRA_SIGN_PKCS11_KEY"} \
    ${NUVRA_SIGN_PKCS11_CERT+"NUVRA_SIGN_PKCS11_CERT=$NUVRA_SIGN_PKCS11_CERT"} \
    ${NUVRA_SIGN_PKCS11_ENGINE+"NUVRA_SIGN_PKCS11_ENGINE=$NUVRA_SIGN_PKCS11_ENGINE"} \
    ${NUVRA_SIGN_TIMESTAMP_URL+"NUVRA_SIGN_TIMESTAMP_URL=$NUVRA_SIGN_TIMESTAMP_URL"} \
    ${NUVRA_SIGN_PASSWORD_FD+"NUVRA_SIGN_PASSWORD_FD=$NUVRA_SIGN_PASSWORD_FD"} \
    ${NUVRA_SIGN_PASSWORD_FILE+"NUVRA_SIGN_PASSWORD_FILE=$NUVRA_SIGN_PASSWORD_FILE"} \
    /bin/bash --noprofile --norc ${nuvra_xtrace:+-x} -- "$0" "$@"
  # Not reached, unless the caller's BASHOPTS turned execfail on.
  exit 1
fi
# The clean shell: the token's descriptor closed, the caller's bash -x kept.
nuvra_token_fd=${NUVRA_RELEASE_CLEAN%%:*}
exec {nuvra_token_fd}<&-
[[ -z $nuvra_xtrace ]] || set -x

set -euo pipefail +o allexport +o posix
unset POSIXLY_CORRECT NUVRA_RELEASE_CLEAN nuvra_xtrace nuvra_token_fd
ulimit -c 0
# git reads no configuration but the repository's own (which is checked
# below), no attributes from outside the commit, and no replacement objects.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_NO_REPLACE_OBJECTS=1 \
  GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=core.attributesFile GIT_CONFIG_VALUE_0=/dev/null \
  GIT_CONFIG_KEY_1=core.fsmonitor GIT_CONFIG_VALUE_1=false

fail() {
  echo "release: $*" >&2
  exit 1
}

# The repository's root: the folder above this script's. A password file's
# path is the caller's, from where it was.
caller_dir=$PWD
case $0 in
  */*) cd -- "${0%/*}/.." ;;
  *) cd .. ;;
esac

pkcs12=${NUVRA_SIGN_PKCS12-}
module=${NUVRA_SIGN_PKCS11_MODULE-}
timestamp_url=${NUVRA_SIGN_TIMESTAMP_URL-}
if [[ -n $pkcs12 && -n $module ]]; then
  fail "NUVRA_SIGN_PKCS12 and NUVRA_SIGN_PKCS11_MODULE are both set: choose one key"
fi
signing=
secret=password
if [[ -n $pkcs12 ]]; then
  signing=pkcs12
elif [[ -n $module ]]; then
  signing=pkcs11
  secret=PIN
fi

# Whether the password is not empty, told without tracing a test of it
# (bash -x prints a [[ ]] with its operands expanded).
password_given() (
  { set +x; } 2>/dev/null
  [[ -n $password ]]
)

# How long a descriptor may keep the release waiting for its first line: a
# secret store may ask for a passphrase of its own before it writes.
secret_wait=60
# Reads the secret's first line, without its line end, from descriptor FD,
# which LABEL names, and closes it; or says why not in secret_wrong, and
# fails. The open file itself is checked, then read, so that nothing can
# change between the two: a file, a pipe or a socket, the signer's, that
# nobody else may read or write, which gives at least a line end.
secret_wrong=
read_secret() {
  { local -; set +x; } 2>/dev/null
  local fd=$1 label=$2 owner mode type status=0
  secret_wrong=
  if ! read -r owner mode type < <(stat -c '%u %a %F' - <&"$fd"); then
    secret_wrong="$label cannot be examined"
  elif [[ $type != 'regular file' && $type != 'regular empty file' && $type != fifo &&
    $type != socket ]]; then
    secret_wrong="$label, a $type: give a file, a pipe or a socket"
  elif [[ $owner != "$(id -u)" ]] || ((8#$mode & 8#077)); then
    secret_wrong="$label, a $type that is not yours alone (owner $owner, mode $mode): chmod 600"
    secret_wrong+=" it, as the signing account"
  else
    IFS= read -r -t "$secret_wait" password <&"$fd" || status=$?
    if ((status > 128)); then
      password=
      secret_wrong="$label gave nothing within $secret_wait seconds: is what writes it waiting"
      secret_wrong+=" for an answer?"
    elif ((status != 0)) && ! password_given; then
      secret_wrong="$label gave nothing: it ended at once"
    fi
    password=${password%$'\r'}
  fi
  exec {fd}<&-
  [[ -z $secret_wrong ]]
}

# Fails unless each entry along PATH lies in a folder that only its owner,
# the signer or root, can change, or in a shared folder with the sticky bit
# (/tmp) while the entry is the signer's or root's; and no symbolic link lies
# in a folder that others can write. Another user could otherwise point the
# path at a file of their choice, or swap it, between this check and the
# read. Links are followed as the system would.
check_secret_path() {
  local rest=$1 at=/ part next links=0 owner mode entry_owner me
  me=$(id -u)
  [[ $rest == /* ]] || rest=$caller_dir/$rest
  while [[ -n $rest ]]; do
    while [[ $rest == /* ]]; do rest=${rest#/}; done
    part=${rest%%/*}
    rest=${rest#"$part"}
    case $part in
      '' | .) continue ;;
      ..)
        at=${at%/*}
        at=${at:-/}
        continue
        ;;
    esac
    next=${at%/}/$part
    # What is missing is told as such below.
    [[ -e $next || -L $next ]] || return 0
    read -r owner mode < <(stat -c '%u %a' -- "$at") || fail "cannot examine $at"
    entry_owner=$(stat -c %u -- "$next")
    if [[ $owner != "$me" && $owner != 0 ]] || ((8#$mode & 8#022)); then
      if [[ -L $next ]]; then
        fail "NUVRA_SIGN_PASSWORD_FILE leads through $next, a symbolic link in $at, a folder" \
          "that others can write: name the file itself"
      fi
      if [[ ($owner != "$me" && $owner != 0) || ! -k $at ||
        ($entry_owner != "$me" && $entry_owner != 0) ]]; then
        fail "NUVRA_SIGN_PASSWORD_FILE leads through $next, in $at, a folder that others can" \
          "change: keep the file where only you can"
      fi
    fi
    if [[ -L $next ]]; then
      ((++links <= 40)) || fail "NUVRA_SIGN_PASSWORD_FILE leads through too many symbolic links"
      part=$(readlink -- "$next")
      [[ $part != /* ]] || at=/
      rest=$part$rest
    else
      at=$next
    fi
  done
}

# The password's descriptors are read at once and closed: every program that
# the release starts would inherit them. Which way it came is checked below,
# once the commit is.
declare +x password=
ways=()
fd_wrong=
if [[ -n ${NUVRA_SIGN_PASSWORD_FD-} ]]; then
  ways+=(NUVRA_SIGN_PASSWORD_FD)
  fd=$NUVRA_SIGN_PASSWORD_FD
  if [[ ! $fd =~ ^[0-9]{1,9}$ ]] || ((10#$fd < 3)) || ! { : <&"$((10#$fd))"; } 2>/dev/null; then
    fd_wrong="NUVRA_SIGN_PASSWORD_FD is not a file descriptor of 3 or above, open for reading: $fd"
  elif ! read_secret "$((10#$fd))" "NUVRA_SIGN_PASSWORD_FD=$fd"; then
    fd_wrong=$secret_wrong
  fi
fi
if [[ -n ${NUVRA_SIGN_PASSWORD_FILE-} ]]; then
  ways+=(NUVRA_SIGN_PASSWORD_FILE)
fi
if [[ -n ${NUVRA_RELEASE_PASSWORD_ON_FD-} ]]; then
  ways+=(NUVRA_SIGN_PASSWORD)
  fd=$NUVRA_RELEASE_PASSWORD_ON_FD
  IFS= read -r password <&"$fd" || true
  exec {fd}<&-
fi
unset NUVRA_RELEASE_PASSWORD_ON_FD fd
# --- What is released: a commit, and how it is signed, checked before building.

if [[ $(git rev-parse --is-inside-work-tree 2>/dev/null) != true ]]; then
  fail "$PWD is not a git checkout: a release is built from a commit"
fi
# What would make the files that git shows, or exports, other than the
# commit's, or run a program inside the release, refused by name before git
# looks at the working tree: attributes kept beside the repository, and the
# repository's own settings of filters (which run programs, and rewrite files
# on their way out), of another attributes file and of a file system monitor
# (a program that git status runs). The commit's own .gitattributes is part
# of the commit.
outside=()
attributes=$(git rev-parse --path-format=absolute --git-path info/attributes)
if [[ -f $attributes ]] && grep -qv -e '^[[:space:]]*$' -e '^[[:space:]]*#' -- "$attributes"; then
  outside+=("$attributes, which sets attributes outside the commit")
fi
while IFS= read -r setting; do
  outside+=("$setting")
done < <(git config --show-scope --includes --list |
  sed -n 's/^\(local\|worktree\)\t\(\(filter\.[^=]*\|core\.fsmonitor\|core\.attributesfile\)=.*\)/\2 in the repository'"'"'s config/p')
if [[ ${#outside[@]} -gt 0 ]]; then
  fail "the files released would not be the commit's, or git would run a program, through" \
    "these: remove them, or release from a fresh clone:"$'\n'"$(printf '  %s\n' "${outside[@]}")"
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

# A PIN written into a URI (pin-value, or pin-source naming where to read
# it) would be in environments, on osslsigncode's command line and in
# messages; the clean start has kept only the fact that there was one.
for uri in NUVRA_SIGN_PKCS11_KEY NUVRA_SIGN_PKCS11_CERT; do
  value=${!uri-}
  if [[ $value == pin-in-uri: || ${value,,} == *pin-value* || ${value,,} == *pin-source* ]]; then
    fail "$uri holds a PIN (pin-value or pin-source): take it out of the URI, which is" \
      "shown on command lines, and give the PIN in a file, on a descriptor or at the prompt"
  fi
done

# --- The password: one way in, held in this shell's own variable, never
# exported.
if [[ ${#ways[@]} -gt 1 ]]; then
  fail "${ways[*]} are each set: give the $secret one way only"
fi
password_from=${ways[0]-}
if [[ -n $signing ]]; then
  case $password_from in
    NUVRA_SIGN_PASSWORD_FD)
      if [[ -n $fd_wrong ]]; then
        fail "$fd_wrong"
      fi
      ;;
    NUVRA_SIGN_PASSWORD_FILE)
      file=$NUVRA_SIGN_PASSWORD_FILE
      check_secret_path "$file"
      # Opened only once it is known to be a file: a FIFO would block the
      # open itself.
      if [[ ! -f $file || ! -r $file ]] || ! { exec {fd}<"$file"; } 2>/dev/null; then
        fail "NUVRA_SIGN_PASSWORD_FILE names $file, which is not a readable file"
      fi
      read_secret "$fd" "NUVRA_SIGN_PASSWORD_FILE names $file" || fail "$secret_wrong"
      ;;
    NUVRA_SIGN_PASSWORD)
      echo "release: the $secret came in NUVRA_SIGN_PASSWORD, the weakest way in: the caller's" \
        "shell and whatever it runs saw it; give NUVRA_SIGN_PASSWORD_FILE or NUVRA_SIGN_PASSWORD_FD," \
        "or type it at the prompt" >&2
      ;;
    '')
      if [[ -t 0 ]]; then
        password_from=prompt
        read -rsp "The $secret of the key ($signing): " password
        echo >&2
      else
        # An empty PIN still logs in to a token, and a wrong one costs one of
        # its few tries: with none given, the token is not touched.
        fail "no $secret: give it in a file (NUVRA_SIGN_PASSWORD_FILE), on a descriptor" \
          "(NUVRA_SIGN_PASSWORD_FD), or at the prompt on a terminal; nothing was tried"
      fi
      ;;
  esac
fi
unset NUVRA_SIGN_PASSWORD_FD NUVRA_SIGN_PASSWORD_FILE file
if [[ $signing == pkcs11 ]] && ! password_given; then
  fail "the PIN given ($password_from) is empty, and a token is never logged in to without one"
fi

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
  # config_diagnostics: an engine that does not load stops OpenSSL, which
  # would otherwise go on silently with its usual one.
  printf 'openssl_conf = init\nconfig_diagnostics = 1\n[init]\nengines = engines\n'
  printf '[engines]\npkcs11 = pkcs11\n'
  printf '[pkcs11]\nengine_id = pkcs11\n'
  # The engine's own file first: the commands after it go to that engine.
  if [[ -n $engine ]]; then
    printf 'dynamic_path = %s\n' "$(openssl_quote "$engine")"
  fi
  printf 'MODULE_PATH = %s\ninit = 0\n' "$(openssl_quote "$module")"
}

# The date the release is built for: the commit's, so that anyone rebuilding
# the commit gets the same bytes. A SOURCE_DATE_EPOCH left in the shell would
# change the PE time stamp, the bill of materials and SHA256SUMS without a
# word, so another date is taken only when NUVRA_RELEASE_SOURCE_DATE repeats
# it; then the release line and the bill of materials name it. Dates are
# numbers (0123 is 123), and the PE header holds 32 bits of one: a later date
# is refused now, before build/release is emptied, not by the linker after.
commit=$(git rev-parse --verify 'HEAD^{commit}')
# The committer's date, read from the commit itself: git log would show a
# signature through whatever program gpg.program names.
commit_date=$(git cat-file commit "$commit" | sed -n '/^$/q; s/^committer .* \([0-9]*\) [-+][0-9]*$/\1/p')
# A decimal number without its leading zeros, or nothing when it is none.
seconds() {
  local value=$1
  [[ $value =~ ^[0-9]+$ ]] || return 0
  while [[ $value == 0?* ]]; do
    value=${value#0}
  done
  printf '%s' "$value"
}
# Whether a date is past what the PE header's 32 bits hold.
too_late() { ((${#1} > 10)) || (($1 > 4294967295)); }
commit_date=$(seconds "$commit_date")
if [[ -z $commit_date ]]; then
  fail "the commit $commit has no committer's date that git can read"
fi
source_date=$commit_date
source_date_origin=commit
if [[ -n ${SOURCE_DATE_EPOCH-} ]]; then
  wanted=$(seconds "$SOURCE_DATE_EPOCH")
  if [[ -z $wanted ]]; then
    fail "SOURCE_DATE_EPOCH is not a number of seconds since 1970: $SOURCE_DATE_EPOCH"
  fi
  if too_late "$wanted"; then
    fail "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is past 2106-02-07 06:28:15 UTC, the last date" \
      "that the PE header's 32-bit time stamp can hold; nothing was built"
  fi
  if [[ $wanted != "$commit_date" ]]; then
    if [[ $(seconds "${NUVRA_RELEASE_SOURCE_DATE-}") != "$wanted" ]]; then
      fail "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH is not the commit's date ($commit_date), and a" \
        "release built for another date has other bytes than a rebuild of the commit: unset it," \
        "or confirm it with NUVRA_RELEASE_SOURCE_DATE=$SOURCE_DATE_EPOCH"
    fi
    source_date=$wanted
    source_date_origin=SOURCE_DATE_EPOCH
  elif [[ -n ${NUVRA_RELEASE_SOURCE_DATE-} ]]; then
    echo "release: NUVRA_RELEASE_SOURCE_DATE was not needed: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH" \
      "is the commit's date" >&2
  fi
elif [[ -n ${NUVRA_RELEASE_SOURCE_DATE-} ]]; then
  echo "release: NUVRA_RELEASE_SOURCE_DATE=$NUVRA_RELEASE_SOURCE_DATE was not needed, and changes" \
    "nothing: no SOURCE_DATE_EPOCH is set, so the release is built for the commit's date" >&2
fi
if [[ $source_date_origin == commit ]] && too_late "$commit_date"; then
  fail "the commit is dated $commit_date, past 2106-02-07 06:28:15 UTC, the last date that the PE" \
    "header's 32-bit time stamp can hold; nothing was built (a confirmed SOURCE_DATE_EPOCH can" \
    "give another)"
fi

# A program found on the system's PATH, or nothing: bash's lookup falls
# back on a file that is not executable.
program() {
  local path
  path=$(type -P -- "$1") && [[ -f $path && -x $path ]] && printf '%s' "$path"
}

# Only what the release uses, and the signing tools only when it signs. It
# installs nothing: what is missing, and the command that installs it, is
# said.
if [[ -z ${NUVRA_RELEASE_NODE-} ]] && ! program node >/dev/null; then
  echo "release: Node.js (node) is missing; the bill of materials, dist/SBOM.cdx.json, is written" \
    "with it" >&2
fi
if ! bash scripts/install-deps.sh --check --release ${signing:+"$signing"}; then
  fail "nothing was installed, built or signed"
fi

# The program that VARIABLE names, which must be a full path, or else
# PROGRAM from the system's PATH. Prints its path.
named_or_found() {
  local variable=$1 program=$2 path
  path=${!variable-}
  if [[ -n $path ]]; then
    if [[ $path != /* || ! -f $path || ! -x $path ]]; then
      fail "$variable names $path, which is not the full path of a program"
    fi
  else
    path=$(program "$program") || fail "$program is missing"
  fi
  printf '%s' "$path"
}
# The programs that take the password: the one that VARIABLE names, or else
# Debian's build of it from the system's PATH. Debian's means that Debian's
# package PACKAGE installed the file, at the version that an archive whose
# Release file says "Origin: Debian" (or "Debian Backports") holds, as apt's
# lists show. dpkg keeps no record of where a package came from, and a
# package from another archive may bear the same name (NodeSource's nodejs
# does); apt's lists, written by apt-get update from archives whose
# signatures it checked, do. They work offline, and the question is apt's
# own, through its search patterns. A version that the lists no longer hold
# (a security update came out since) is refused too: upgrade it, or name it.
# Prints its path.
debian_tool() {
  local variable=$1 program=$2 package=$3 path owner version
  if [[ -n ${!variable-} ]]; then
    named_or_found "$variable" "$program"
    return 0
  fi
  path=$(program "$program") || fail "$program is missing (Debian's $package)"
  owner=$(dpkg-query -S -- "$(realpath -e -- "$path")" 2>/dev/null | sed -n '1s/: .*//p') || true
  if [[ ${owner%%:*} != "$package" ]]; then
    fail "$path is not from Debian's package $package (${owner:-no package installed it});" \
      "name the $program to use with $variable=FULL-PATH"
  fi
  version=$(dpkg-query -W -f='${Version}' -- "$package")
  if [[ $(apt-cache policy "?and(?exact-name($package),?any-version(?and(?installed,?origin(\"^Debian( Backports)?\$\"))))" 2>/dev/null |
    sed -n 1p) != "$package:" ]]; then
    fail "$path is from the package $package $version, which no archive of Debian's holds as" \
      "apt's lists say: upgrade it from Debian's archive (apt-get update, then apt-get install" \
      "$package), or name the $program to use with $variable=FULL-PATH"
  fi
  printf '%s' "$path"
}
node=$(named_or_found NUVRA_RELEASE_NODE node)
if [[ -n $signing ]]; then
  openssl=$(debian_tool NUVRA_RELEASE_OPENSSL openssl openssl)
  osslsigncode=$(debian_tool NUVRA_RELEASE_OSSLSIGNCODE osslsigncode osslsigncode)
fi

sign=()
if [[ -n $pkcs12 ]]; then
  if [[ ! -f $pkcs12 || ! -r $pkcs12 ]]; then
    fail "NUVRA_SIGN_PKCS12 names $pkcs12, which is not a readable file"
  fi
  # A wrong password shows now rather than after the build. OpenSSL 3 reads
  # the older encryptions of PKCS#12 files (RC2, 3DES, as Windows exported
  # them for years) only with its legacy provider.
  if ! "$openssl" pkcs12 -in "$pkcs12" -noout -passin fd:3 3< <(password_pipe) 2>/dev/null &&
    ! "$openssl" pkcs12 -legacy -in "$pkcs12" -noout -passin fd:3 3< <(password_pipe) 2>/dev/null; then
    fail "cannot open $pkcs12 with the password from $password_from"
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
  # engine and module as osslsigncode will, which logs in to the token. The
  # engine crashes after most failures; it runs in a folder of its own, and
  # with core dumps off, so that no core (which can hold the PIN) is left
  # anywhere. Its reason is told as it is: a user told "wrong PIN" when the
  # key's label is wrong would try other PINs, and lock the token.
  scratch=$(mktemp -d)
  status=0
  said=$(cd -- "$scratch" && OPENSSL_CONF=<(pkcs11_engine_config "$module" "$engine") \
    "$openssl" pkey -engine pkcs11 -inform engine -in "$key" -noout -passin fd:3 \
    3< <(password_pipe) 2>&1 </dev/null) || status=$?
  rm -rf -- "$scratch"
  if [[ $status -ne 0 ]]; then
    if grep -q 'No matching initialized token was found' <<<"$said"; then
      reason="token not found"
    elif grep -q '^FATAL: Startup failure' <<<"$said"; then
      # Its configuration, and so the engine, did not load.
      reason="OpenSSL could not load the PKCS#11 engine ${engine:-of its usual place}"
      reason+=" ($(sed -n 's/^[^:]*:error:[^:]*:engine routines:[^:]*:\([^:]*\):.*/\1/p' <<<"$said" |
        sed -n 1p))${engine:+, which NUVRA_SIGN_PKCS11_ENGINE names}"
    else
      # The module's reason (PIN incorrect, PIN locked, ...), else the
      # engine's (object not found, ...).
      reason=$(sed -n 's/.*:PKCS#11 module:[^:]*:\([^:]*\):.*/\1/p' <<<"$said" | sed -n 1p)
      if [[ -z $reason ]]; then
        reason=$(sed -n 's/.*:pkcs11 engine:[^:]*:\([^:]*\):.*/\1/p' <<<"$said" | sed -n 1p)
      fi
    fi
    if [[ -z $reason ]]; then
      reason="the engine gave no reason; it said: $(tail -n 3 <<<"$said" | paste -sd ' ')"
    fi
    fail "cannot use the key $key on the PKCS#11 token: $reason; nothing was built"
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
# git archive converts line ends as a git config says (core.autocrlf=true
# gives CRLF, which bash scripts and CMake files do not survive) and applies
# attributes from outside the commit: neither may.
# The export comes from a repository made afresh that borrows this one's
# objects and nothing else: no setting or attributes file of this one's can
# reach it, whatever the checks above missed.
export_dir=build/release
rm -rf -- "$export_dir"
mkdir -p -- "$export_dir/source"
bare=$(mktemp -d)
git init --quiet --bare --template= -- "$bare"
git rev-parse --path-format=absolute --git-path objects >"$bare/objects/info/alternates"
git --git-dir="$bare" -c core.autocrlf=false -c core.eol=lf archive --format=tar "$commit" |
  tar -x -C "$export_dir/source"
rm -rf -- "$bare"
clean_env=(env -i PATH="$PATH" SOURCE_DATE_EPOCH="$source_date")
# A warning while configuring (a variable the project no longer uses, say)
# would leave the packager to judge whether the build is right: the release
# configures without one, or stops.
configure_log=$PWD/$export_dir/configure.log
(
  cd -- "$export_dir/source"
  if ! "${clean_env[@]}" cmake --preset release --fresh -DNUVRA_COMMIT="$commit" >/dev/null 2>"$configure_log" ||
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
bash "$tree/tests/exe_check.sh" "$unsigned" "$version" "$commit"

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
  if ! "$osslsigncode" sign "${sign[@]}" -readpass <(password_pipe) -h sha256 \
    -in "$unsigned" -out "$stage/uninstall.exe" >/dev/null; then
    fail "signing failed (osslsigncode's reason above); dist/ was left as it was"
  fi
  # What a third party does to compare the signed file with a rebuild.
  "$osslsigncode" remove-signature -in "$stage/uninstall.exe" -out "$stage/stripped.exe" >/dev/null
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
"$node" "$tree/scripts/sbom.js" "$notes_dir/components.tsv" "$tools" exe="$stage/uninstall.exe" \
  map="$build/uninstall.exe.map" unsigned-sha256="$unsigned_sum" version="$version" commit="$commit" \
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
