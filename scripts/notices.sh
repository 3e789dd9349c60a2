#!/usr/bin/env bash
# Names the components of the toolchain that uninstall.exe carries code of,
# and writes their notices. uninstall.exe is linked statically (no MinGW DLL
# beside it), so the mingw-w64 runtime, winpthreads, libgcc and libstdc++ go
# with every copy of it, and their licences ask for their notices to go too.
#
#   bash scripts/notices.sh MAP NOTICES COMPONENTS
#
# MAP is the linker's map of uninstall.exe (the build writes it beside the
# program): every file that it took code from is in it. Each of those files
# that is not the program's own must belong to a component below, through the
# Debian package that installed it. Writes
#
# - NOTICES, the text that ships as THIRD-PARTY-NOTICES.txt: which components
#   the program carries, and the copyright files that their Debian packages
#   install (/usr/share/doc/PACKAGE/copyright), whole, with the licence texts
#   they point to under /usr/share/common-licenses; nothing is retyped;
# - COMPONENTS, one line for each component for the bill of materials, its
#   fields separated by tabs: the name, the Debian package, its version, its
#   architecture, the files linked (separated by spaces), its licences (an
#   SPDX expression covering the objects linked from those files), the
#   upstream project it is built from (a CPE vendor:product) and its folder
#   in that project's source.
#
# Stops, writing neither, when a file the program takes code from belongs to
# no component, or a component's copyright file is missing, does not name it,
# or does not grant a licence declared for it. Both files depend on the map and the installed packages alone, never on
# the folder, the user or the time.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 MAP NOTICES COMPONENTS" >&2
  exit 64
fi
map=$1
notices=$2
components_file=$3

fail() {
  echo "notices: $*" >&2
  exit 1
}

# The components, one a line, fields separated by tabs: the name; the Debian
# package (a pattern: the compilers come as -posix and -win32); the files of
# it that belong to the component (patterns); its folder in the upstream
# source, which the package's copyright file must mention to hold this
# component's notice; the licence texts under /usr/share/common-licenses
# that the notice refers to and that go with it; its licences, as an SPDX
# expression; the upstream project, as CPE names it (vendor:product), whose
# version the installed packages tell.
# A file belongs to the first line whose package and file name match, so the
# more specific lines come first.
# The licences are declared, as distributions' package recipes do: they
# cannot be read from the copyright files, as mingw-w64's covers its whole
# source package and GCC's is not machine-readable. Each is checked against
# the copyright file below.
table=$(
  cat <<'EOF'
winpthreads	mingw-w64-x86-64-dev	libpthread.a libwinpthread.a	mingw-w64-libraries/winpthreads	-	MIT AND BSD-3-Clause	mingw-w64:mingw-w64
mingw-w64 runtime	mingw-w64-x86-64-dev	*	mingw-w64-crt	-	ZPL-2.1	mingw-w64:mingw-w64
libstdc++	g++-mingw-w64-x86-64-*	libstdc++.a libsupc++.a	libstdc++-v3	GPL-3	GPL-3.0-or-later WITH GCC-exception-3.1	gnu:gcc
libgcc	gcc-mingw-w64-x86-64-*	libgcc.a libgcc_eh.a crtbegin.o crtend.o	libgcc	GPL-3	GPL-3.0-or-later WITH GCC-exception-3.1	gnu:gcc
EOF
)
# The licences of objects that the linker takes from a component's archives,
# where they are not the component's own (above): the component, the archive,
# the objects' names (patterns, without the lib64_libNAME_a- prefix that
# mingw-w64's build gives them) and their licences, from the stanzas of the
# package's copyright file that name their sources. The first matching line
# counts. mingw-w64's runtime carries gdtoa (David Gay's floating-point
# conversions, under Lucent's terms) through its printf, Keith Marshall's
# printf, and start-up code that is in the public domain; the rest of it is
# under the ZPL.
object_licences=$(
  cat <<'EOF'
mingw-w64 runtime	libmingwex.a	qnan.o strtodnrp.o	LicenseRef-David-Gay
mingw-w64 runtime	libmingwex.a	dmisc.o dtoa.o g__fmt.o g_dfmt.o g_ffmt.o g_xfmt.o gdtoa.o gethex.o gmisc.o hd_init.o hexnan.o misc.o smisc.o strtodg.o strtopx.o sum.o ulp.o	LicenseRef-Lucent
mingw-w64 runtime	libmingwex.a	mingw_pformat.o	LicenseRef-Lucent AND LicenseRef-Keith-Marshall
mingw-w64 runtime	libmingwex.a	mingw_*printf.o basename.o dirname.o	LicenseRef-Keith-Marshall
mingw-w64 runtime	libmingwex.a	mingw_matherr.o strnlen.o wcsnlen.o	LicenseRef-public-domain
mingw-w64 runtime	libmingw32.a crt2.o crt2u.o	*	LicenseRef-public-domain
mingw-w64 runtime	libmsvcrt.a	libmsvcrt_common_a-* libmsvcrt_extra_a-*	LicenseRef-public-domain
EOF
)
# How a copyright file grants each licence that the tables declare: an SPDX
# identifier (LicenseRef- where SPDX has none), and a line of the file that
# names it.
grants=$(
  cat <<'EOF'
MIT	License: expat
BSD-3-Clause	License: BSD-3-clause
ZPL-2.1	License: ZPL-2.1
GPL-3.0-or-later	GNU General Public License (v3 or later)
GCC-exception-3.1	GCC RUNTIME LIBRARY EXCEPTION
LicenseRef-Lucent	License: Lucent
LicenseRef-David-Gay	License: David-Gay
LicenseRef-Keith-Marshall	License: Keith-Marshall
LicenseRef-public-domain	License: public-domain
EOF
)

# The files the linker took code from: the archives that gave members, and
# the objects it loaded whole (the start-up code). The program's own are
# named relative to the build folder, or are link-time optimization's
# temporary objects, compiled from them.
[[ -f $map && -r $map ]] || fail "$map is not a readable linker map"
mapfile -t linked < <(
  {
    awk '/^Discarded input sections/ { exit } NR > 1 && /^[^ \t]/ { sub(/\(.*/, ""); print }' "$map"
    sed -n 's/^LOAD \(.*\.o\)$/\1/p' "$map"
  } | sort -u
)

declare -A files_of=() package_of=() component_of=()
for file in "${linked[@]}"; do
  case $file in
    /*.ltrans.o | [!/]*) continue ;;
  esac
  real=$(realpath -e -- "$file") || fail "$file, which the program was linked with, is gone"
  owner=$(dpkg-query -S -- "$real" 2>/dev/null | sed -n '1s/: .*//p') || true
  if [[ -z $owner || $owner == *,* ]]; then
    fail "no Debian package installed $real, so no notice for it is known (linked into uninstall.exe)"
  fi
  owner=${owner%%:*}
  name=${real##*/}
  component=
  while IFS=$'\t' read -r row_name row_package row_files _ _; do
    # shellcheck disable=SC2053 # the table's fields are patterns
    [[ $owner == $row_package ]] || continue
    read -r -a patterns <<<"$row_files"
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053
      if [[ $name == $pattern ]]; then
        component=$row_name
        break 2
      fi
    done
  done <<<"$table"
  if [[ -z $component ]]; then
    fail "$real (Debian package $owner) belongs to no component with a notice; add it to scripts/notices.sh"
  fi
  if [[ -n ${package_of[$component]-} && ${package_of[$component]} != "$owner" ]]; then
    fail "$component comes from two packages, ${package_of[$component]} and $owner"
  fi
  package_of[$component]=$owner
  files_of[$component]+=" $name"
  component_of[$file]=$component
done

# The objects linked from each component, as the map names them (an archive
# and its member, or an object loaded whole), and so its licences: those of
# the objects' own lines above, else the component's.
declare -A licences_of=()
while IFS=$'\t' read -r file member; do
  component=${component_of[$file]-}
  [[ -n $component ]] || continue
  archive=${file##*/}
  object=${member#lib64_}
  object=${object#lib32_}
  object=${object#lib*_a-}
  licence=
  while IFS=$'\t' read -r row_component row_archives row_objects row_licence; do
    [[ $row_component == "$component" && " $row_archives " == *" $archive "* ]] || continue
    read -r -a patterns <<<"$row_objects"
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053 # patterns
      if [[ $object == $pattern || $member == $pattern ]]; then
        licence=$row_licence
        break 2
      fi
    done
  done <<<"$object_licences"
  if [[ -z $licence ]]; then
    licence=$(awk -F '\t' -v c="$component" '$1 == c { print $6 }' <<<"$table")
  fi
  if [[ $'\n'"${licences_of[$component]-}"$'\n' != *$'\n'"$licence"$'\n'* ]]; then
    licences_of[$component]+="$licence"$'\n'
  fi
done < <(
  awk '/^Discarded input sections/ { exit }
    NR > 1 && /^[^ \t]/ { sub(/[ \t].*/, ""); if (match($0, /\([^()]*\)$/)) print substr($0, 1, RSTART - 1) "\t" substr($0, RSTART + 1, RLENGTH - 2) }' "$map"
  sed -n 's/^LOAD \(.*\.o\)$/\1\t\1/p' "$map"
)
if [[ ${#package_of[@]} -eq 0 ]]; then
  fail "$map names no file of the toolchain: is it the map of a static link?"
fi

# The notices, in sections: each distinct copyright file once (the compiler's
# packages install the same one), then each licence text they point to.
mapfile -t names < <(printf '%s\n' "${!package_of[@]}" | LC_ALL=C sort)
declare -A section_of=() paths_of=() users_of=()
source_file=()
sections=()
summary=''
tsv=''
for component in "${names[@]}"; do
  package=${package_of[$component]}
  files=$(tr ' ' '\n' <<<"${files_of[$component]}" | sed '/^$/d' | LC_ALL=C sort -u | paste -sd ' ')
  version=$(dpkg-query -W -f='${Version}' -- "$package")
  arch=$(dpkg-query -W -f='${Architecture}' -- "$package")
  copyright=/usr/share/doc/$package/copyright
  IFS=$'\t' read -r _ _ _ mentions texts _ upstream < <(
    awk -F '\t' -v c="$component" '$1 == c' <<<"$table"
  )
  # Its licences, each once (a conjunction split into its terms), in a fixed
  # order; one with an OR in brackets.
  licence=$(sed '/^$/d; / OR /!s/ AND /\n/g' <<<"${licences_of[$component]-}" | LC_ALL=C sort -u |
    sed '/ OR /s/.*/(&)/' | sed ':a;N;$!ba;s/\n/ AND /g')
  if [[ ! -f $copyright || ! -r $copyright ]]; then
    fail "$component has no notice: $copyright, from $package, is missing"
  fi
  if ! grep -qF -- "$mentions" "$copyright"; then
    fail "$component has no notice: $copyright does not mention $mentions"
  fi
  for id in $licence; do
    case $id in
      AND | OR | WITH) continue ;;
    esac
    grant=$(awk -F '\t' -v id="$id" '$1 == id { print $2 }' <<<"$grants")
    if [[ -z $grant ]]; then
      fail "$component: the licence $id is declared, but not how a copyright file grants it"
    fi
    if ! grep -qF -- "$grant" "$copyright"; then
      fail "$component: the licence $id is declared, but $copyright does not grant it" \
        "(it has no line \"$grant\")"
    fi
  done
  sources=("$copyright")
  if [[ $texts != - ]]; then
    read -r -a texts <<<"$texts"
    for text in "${texts[@]}"; do
      sources+=("/usr/share/common-licenses/$text")
    done
  fi
  refs=()
  for source in "${sources[@]}"; do
    [[ -f $source && -r $source ]] || fail "$component has no licence text: $source is missing"
    key=$(sha256sum -- "$source" | cut -d ' ' -f 1)
    if [[ -z ${section_of[$key]-} ]]; then
      sections+=("$key")
      section_of[$key]=${#sections[@]}
    fi
    if [[ " ${paths_of[$key]-} " != *" $source "* ]]; then
      paths_of[$key]+=" $source"
    fi
    if [[ ", ${users_of[$key]-}" != *", $component"* ]]; then
      users_of[$key]+="${users_of[$key]:+, }$component"
    fi
    source_file[${section_of[$key]}]=$source
    refs+=("${section_of[$key]}")
  done
  summary+="Component: $component"$'\n'
  summary+="  Debian package: $package $version ($arch)"$'\n'
  summary+="  Linked: $files"$'\n'
  if [[ ${#refs[@]} -eq 1 ]]; then
    summary+="  Notice and licence: section ${refs[0]}"$'\n\n'
  else
    but_last=$(printf '%s, ' "${refs[@]:0:${#refs[@]}-1}")
    summary+="  Notice and licence: sections ${but_last%, } and ${refs[-1]}"$'\n\n'
  fi
  tsv+="$component"$'\t'"$package"$'\t'"$version"$'\t'"$arch"$'\t'"$files"$'\t'"$licence"
  tsv+=$'\t'"$upstream"$'\t'"$mentions"$'\n'
done

rule=$(printf '=%.0s' {1..76})
{
  cat <<'EOF'
Third-party notices for uninstall.exe, the Nuvra uninstaller

uninstall.exe carries code of the following components of the toolchain that
built it, linked statically. Their copyright notices and licence texts follow
as the Debian packages that it was built with install them: each package's
/usr/share/doc/PACKAGE/copyright, whole, and the licence texts that those
files point to under /usr/share/common-licenses.

EOF
  printf '%s' "$summary"
  for key in "${sections[@]}"; do
    printf '%s\n%s. %s\n   for %s\n%s\n\n' "$rule" "${section_of[$key]}" \
      "$(sed 's/^ //; s/ /, /g' <<<"${paths_of[$key]}")" "${users_of[$key]}" "$rule"
    cat -- "${source_file[${section_of[$key]}]}"
    printf '\n'
  done
} >"$notices.tmp"
printf '%s' "$tsv" >"$components_file"
mv -- "$notices.tmp" "$notices"
