#!/usr/bin/env bash
# Pads a linked PE file with zero bytes to a multiple of 8 and writes its PE
# checksum, so that signing it and taking the signature off again gives back
# exactly these bytes:
#
# - Authenticode appends the signature 8-byte aligned: a signing tool first
#   pads a file of any other length, and removing the signature leaves that
#   padding. The linker's output ends with the COFF string table (it holds the
#   name ".gnu_debuglink"), 3 bytes past a multiple of 8.
# - The checksum is computed rather than left at 0. Windows checks it only for
#   drivers and boot-time DLLs, but signing tools rewrite it both on signing
#   and on removing a signature; a file whose checksum was 0 would come back
#   with a computed one, a different file.
#
#   bash cmake/finish-pe.sh uninstall.exe
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 FILE.exe" >&2
  exit 64
fi
exe=$1

# Unsigned little-endian 32-bit word at byte OFFSET.
word() { od -An -tu4 -j "$1" -N 4 -- "$exe" | tr -d ' '; }

header=$(word 60)
if [[ $(od -An -c -j "$header" -N 2 -- "$exe" | tr -d ' ') != PE ]]; then
  echo "finish-pe: $exe is not a PE file" >&2
  exit 1
fi
# The optional header follows the 4-byte signature and the 20-byte file
# header; its CheckSum field is at 64 in both PE32 and PE32+.
checksum_at=$((header + 24 + 64))

size=$(stat -c %s -- "$exe")
padding=$(((8 - size % 8) % 8))
head -c "$padding" /dev/zero >>"$exe"
size=$((size + padding))

# ImageHlp's CheckSumMappedFile: the file's 32-bit words, the checksum field
# left out, added with the carry folded back in, folded to 16 bits, plus the
# file's length.
checksum=$(od -An -v -tu4 -- "$exe" | awk -v skip=$((checksum_at / 4)) -v size="$size" '
  {
    for (i = 1; i <= NF; i++) {
      if (n++ == skip) continue
      sum += $i
      if (sum >= 4294967296) sum = sum % 4294967296 + int(sum / 4294967296)
    }
  }
  END {
    sum = sum % 65536 + int(sum / 65536)
    sum = (sum + int(sum / 65536)) % 65536
    printf "%d\n", sum + size
  }')
bytes=""
for shift in 0 8 16 24; do
  bytes+=$(printf '\\%03o' $(((checksum >> shift) & 255)))
done
# shellcheck disable=SC2059 # the format is the four escaped bytes
printf "$bytes" | dd of="$exe" bs=1 seek="$checksum_at" conv=notrunc status=none
