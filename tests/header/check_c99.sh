#!/bin/sh
# Compiles the public header with each C compiler named, as C99 and as C11,
# pedantic, with warnings as errors; then checks that its layout checks
# stop the compile in both modes, on a copy with one check made false.
#   check_c99.sh INCLUDE_DIR COMPILER...
# A compiler that cannot be found fails the test.
set -u
include=$1
shift
[ $# -gt 0 ] || { echo "FAIL: no C compiler to try" >&2; exit 1; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
printf '#include "format_plugin.h"\nint main(void) { return ZRF_ROW_BYTES(KIND_RGB24, 1) == 4 ? 0 : 1; }\n' \
    > "$work/use.c"
mkdir "$work/broken"
sed 's/sizeof(RgbQuad) == 4/sizeof(RgbQuad) == 5/' "$include/format_plugin.h" \
    > "$work/broken/format_plugin.h"
if cmp -s "$include/format_plugin.h" "$work/broken/format_plugin.h"; then
    echo "FAIL: the RgbQuad size check is not in the header" >&2
    exit 1
fi

failures=0
for cc in "$@"; do
    if ! command -v "$cc" >/dev/null 2>&1; then
        echo "FAIL: C compiler $cc not found" >&2
        failures=$((failures + 1))
        continue
    fi
    for std in c99 c11; do
        flags="-std=$std -pedantic -Wall -Wextra -Werror -c -o $work/use.o"
        # shellcheck disable=SC2086
        if ! "$cc" $flags -I"$include" "$work/use.c"; then
            echo "FAIL: $cc -std=$std does not take the header cleanly" >&2
            failures=$((failures + 1))
        fi
        # shellcheck disable=SC2086
        if "$cc" $flags -I"$work/broken" "$work/use.c" 2>/dev/null; then
            echo "FAIL: $cc -std=$std lets a false layout check through" >&2
            failures=$((failures + 1))
        fi
    done
    echo "$cc: header clean as C99 and C11, layout checks effective"
done
[ "$failures" -eq 0 ]
