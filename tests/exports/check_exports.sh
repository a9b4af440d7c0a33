#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the export list, and on Windows the imports, the machine type and the
# version resource, on Linux the machine type and the C library versions it
# needs, of a built module file, through the tree's own tools.
#   check_exports.sh elf   MODULE NM OBJDUMP ARCH   (ARCH: x86_64 or aarch64)
#   check_exports.sh pe32  MODULE OBJDUMP WINDRES   (32-bit Windows: PE32, i386)
#   check_exports.sh pe32+ MODULE OBJDUMP WINDRES   (64-bit Windows: PE32+, x86-64)
# ZR_EXTRA_EXPORTS names what a benchmark tree's module exports beside the
# six (src/CMakeLists.txt), separated by spaces; the shipped module has none.
set -u
kind=$1
module=$2
tool=$3
reader=${4-}
expected=$(printf '%s\n' ZRF_DeleteImage ZRF_GetCapability ZRF_GetFileInfo ZRF_GetImageInfo \
                          ZRF_ReadImage ZRF_SaveImage ${ZR_EXTRA_EXPORTS-} | LC_ALL=C sort)
entries=$(printf '%s\n' "$expected" | wc -l | tr -d ' ')
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

same_names() {  # what, actual list
  if [ "$2" != "$expected" ]; then
    fail "$1 are not exactly the six entry points${ZR_EXTRA_EXPORTS:+ and $ZR_EXTRA_EXPORTS}:"
    printf '%s\n' "$2" | sed 's/^/    /' >&2
  fi
}

[ -f "$module" ] || { echo "FAIL: no module at $module" >&2; exit 1; }

case $kind in
  elf)
    # The file format and architecture, as objdump names them.
    case ${5-} in
      x86_64) format=elf64-x86-64 architecture=i386:x86-64 ;;
      aarch64) format=elf64-littleaarch64 architecture=aarch64 ;;
      *) echo "check_exports.sh: ARCH is x86_64 or aarch64, not '${5-}'" >&2; exit 2 ;;
    esac
    header=$("$reader" -f "$module") || { echo "FAIL: $reader cannot read $module" >&2; exit 1; }
    printf '%s\n' "$header" | grep -q "file format $format\$" || fail "not an $format file: $header"
    printf '%s\n' "$header" | grep -q "^architecture: $architecture," || fail "not of $architecture: $header"
    symbols=$("$tool" -D --defined-only "$module") || { echo "FAIL: $tool cannot read $module" >&2; exit 1; }
    names=$(printf '%s\n' "$symbols" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | LC_ALL=C sort)
    same_names "defined dynamic symbols" "$names"
    # Each of them is a function in the text section.
    types=$(printf '%s\n' "$symbols" | awk 'NF >= 3 { print $2 }' | LC_ALL=C sort -u)
    [ "$types" = "T" ] || fail "exported symbols are not all text symbols: $types"
    # What it needs of the C library is all as old as glibc 2.17, so that it
    # loads on the older systems its hosts run on; it needs no other library.
    needed=$("$tool" -D --undefined-only "$module" | awk '{ print $NF }' | grep '@')
    for version in $(printf '%s\n' "$needed" | sed 's/.*@//' | LC_ALL=C sort -u); do
      case $version in
        GLIBC_*)
          newest=$(printf '%s\n%s\n' "${version#GLIBC_}" 2.17 | sort -V | tail -n 1)
          [ "$newest" = 2.17 ] ||
            fail "needs $version, newer than 2.17:" $(printf '%s\n' "$needed" | grep "@$version\$" | sed 's/@.*//')
          ;;
        *) fail "needs $version, of a library beside the C library" ;;
      esac
    done
    ;;
  pe32 | pe32+)
    if [ "$kind" = pe32 ]; then
      format=pei-i386 magic=010b
    else
      format=pei-x86-64 magic=020b
    fi
    dump=$("$tool" -p "$module") || { echo "FAIL: $tool cannot read $module" >&2; exit 1; }
    printf '%s\n' "$dump" | grep -q "file format $format\$" || fail "not a $format image"
    printf '%s\n' "$dump" | grep -Eq "^Magic[[:space:]]+$magic" || fail "not $kind (optional header magic $magic)"
    # The names of the export table: the rows under "[Ordinal/Name Pointer] Table".
    names=$(printf '%s\n' "$dump" | awk '
        /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
        inside && /^[[:space:]]*\[ *[0-9]+\]/ { sub(/^[[:space:]]*\[ *[0-9]+\][[:space:]]*/, ""); print; next }
        inside { inside = 0 }' | LC_ALL=C sort)
    same_names "exported names" "$names"
    count=$(printf '%s\n' "$dump" | awk '/Export Address Table[[:space:]]+[0-9a-fA-F]+$/ && !seen { print $NF; seen = 1 }')
    [ "$count" = "$(printf '%08x' "$entries")" ] || fail "export address table holds $count entries, not $entries"
    # Imports: system libraries only.
    dlls=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print toupper($3) }' | LC_ALL=C sort -u)
    for dll in $dlls; do
      case $dll in
        KERNEL32.DLL | MSVCRT.DLL) ;;
        *) fail "imports $dll, which is not a system library" ;;
      esac
    done
    printf '%s\n' "$dlls" | grep -qx 'KERNEL32.DLL' || fail "does not import KERNEL32.dll"
    # The version resource, as windres writes it out: VALUE "KEY", "VALUE".
    resources=$("$reader" -i "$module" -O rc) || { echo "FAIL: $reader cannot read $module" >&2; exit 1; }
    value() {
      printf '%s\n' "$resources" | sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p"
    }
    [ "$(value OriginalFilename)" = "ZR_BMP.fmt" ] ||
      fail "OriginalFilename is '$(value OriginalFilename)', not ZR_BMP.fmt"
    for key in FileVersion ProductVersion FileDescription; do
      [ -n "$(value "$key")" ] || fail "version resource lacks $key"
    done
    ;;
  *)
    echo "usage: check_exports.sh elf MODULE NM OBJDUMP ARCH | pe32|pe32+ MODULE OBJDUMP WINDRES" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$module: exports exactly the six entry points${ZR_EXTRA_EXPORTS:+ and $ZR_EXTRA_EXPORTS}"
