#!/bin/sh
# SPDX-License-Identifier: MIT
# Compiles the public header with each C compiler named, as C99 and as C11,
# pedantic, with warnings as errors, and with each C++ compiler named, as
# C++11 and C++20, also with -Wold-style-cast; the test file holds every
# macro's value and type to what hosts rely on, as constant expressions.
# Then checks that the header's layout checks stop the compile in every
# mode, on a copy with one check made false.
#   check_c99.sh INCLUDE_DIR C_COMPILER... [-- CXX_COMPILER...]
# A compiler that cannot be found fails the test.
set -u
include=$1
shift
c_compilers=
cxx_compilers=
seen_separator=no
for arg in "$@"; do
    if [ "$arg" = "--" ]; then
        seen_separator=yes
    elif [ "$seen_separator" = yes ]; then
        cxx_compilers="$cxx_compilers $arg"
    else
        c_compilers="$c_compilers $arg"
    fi
done
[ -n "$c_compilers" ] || { echo "FAIL: no C compiler to try" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# Each check is an array whose size turns negative when it fails; at file
# scope its size must be a constant expression, so that is checked too.
cat > "$work/use.c" <<'SOURCE'
#include "format_plugin.h"
#define CHECK(name, cond) typedef char check_##name[(cond) ? 1 : -1]
CHECK(major, ZRF_INTERFACE_MAJOR == 1u && sizeof(ZRF_INTERFACE_MAJOR) == sizeof(unsigned));
CHECK(minor, ZRF_INTERFACE_MINOR == 0u && sizeof(ZRF_INTERFACE_MINOR) == sizeof(unsigned));
CHECK(ok, RESULT_OK == 0 && sizeof(RESULT_OK) == sizeof(int32_t));
CHECK(cancelled, RESULT_CANCELLED == 1 && sizeof(RESULT_CANCELLED) == sizeof(int32_t));
CHECK(memory, RESULT_NO_MEMORY == -1 && sizeof(RESULT_NO_MEMORY) == sizeof(int32_t));
CHECK(file, RESULT_FILE_ERROR == -3 && sizeof(RESULT_FILE_ERROR) == sizeof(int32_t));
CHECK(format, RESULT_BAD_FORMAT == -4 && sizeof(RESULT_BAD_FORMAT) == sizeof(int32_t));
CHECK(kind, RESULT_UNSUPPORTED_KIND == -32765 && sizeof(RESULT_UNSUPPORTED_KIND) == sizeof(int32_t));
CHECK(signed_codes, RESULT_NO_MEMORY < RESULT_OK);
CHECK(bits, ZRF_KIND_BITS(KIND_BILEVEL) == 1u && ZRF_KIND_BITS(KIND_PALETTE4) == 4u &&
            ZRF_KIND_BITS(KIND_GRAY8) == 8u && ZRF_KIND_BITS(KIND_RGB24) == 24u &&
            ZRF_KIND_BITS(5u) == 0u);
CHECK(packed, ZRF_PACKED_ROW_BYTES(KIND_BILEVEL, 9) == 2u &&
              sizeof(ZRF_PACKED_ROW_BYTES(KIND_BILEVEL, 9)) == sizeof(uint64_t));
CHECK(row, ZRF_ROW_BYTES(KIND_RGB24, 5) == 16u && ZRF_ROW_BYTES(KIND_BILEVEL, 33) == 8u &&
           sizeof(ZRF_ROW_BYTES(KIND_RGB24, 5)) == sizeof(uint64_t));
CHECK(wide, ZRF_ROW_BYTES(KIND_RGB24, 0xFFFFFFFFu) == 12884901888u);
CHECK(offset, ZRF_PIXELS_OFFSET == 1088u && sizeof(ZRF_PIXELS_OFFSET) == sizeof(size_t));
CHECK(record, ZRF_IMAGE_RECORD_BYTES(12, 3) == 1124u &&
              sizeof(ZRF_IMAGE_RECORD_BYTES(12, 3)) == sizeof(size_t));
CHECK(flags, (FLAG_DWORD_ROWS | FLAG_BGR_ORDER | FLAG_BOTTOM_UP) == 7u);
int main(void) { return ZRF_ROW_BYTES(KIND_RGB24, 1) == 4 ? 0 : 1; }
SOURCE
cp "$work/use.c" "$work/use.cpp"
mkdir "$work/broken"
sed 's/sizeof(RgbQuad) == 4/sizeof(RgbQuad) == 5/' "$include/format_plugin.h" \
    > "$work/broken/format_plugin.h"
if cmp -s "$include/format_plugin.h" "$work/broken/format_plugin.h"; then
    echo "FAIL: the RgbQuad size check is not in the header" >&2
    exit 1
fi

failures=0
# try COMPILER SOURCE LANGUAGE STANDARD... : the header clean in each, the
# broken copy refused in each.
try() {
    compiler=$1 source=$2 language=$3
    shift 3
    if ! command -v "$compiler" >/dev/null 2>&1; then
        echo "FAIL: $language compiler $compiler not found" >&2
        failures=$((failures + 1))
        return
    fi
    extra=
    [ "$language" = C++ ] && extra="-Wold-style-cast"
    before=$failures
    for std in "$@"; do
        flags="-std=$std -pedantic -Wall -Wextra $extra -Werror -c -o $work/use.o"
        # shellcheck disable=SC2086
        if ! "$compiler" $flags -I"$include" "$source"; then
            echo "FAIL: $compiler -std=$std does not take the header cleanly" >&2
            failures=$((failures + 1))
        fi
        # shellcheck disable=SC2086
        if "$compiler" $flags -I"$work/broken" "$source" 2>/dev/null; then
            echo "FAIL: $compiler -std=$std lets a false layout check through" >&2
            failures=$((failures + 1))
        fi
    done
    [ "$failures" -eq "$before" ] &&
        echo "$compiler: header clean as $language ($*), layout checks effective"
}
for cc in $c_compilers; do try "$cc" "$work/use.c" C c99 c11; done
for cxx in $cxx_compilers; do try "$cxx" "$work/use.cpp" C++ c++11 c++20; done
[ "$failures" -eq 0 ]
