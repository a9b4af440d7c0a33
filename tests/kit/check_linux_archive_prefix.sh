#!/bin/sh
# SPDX-License-Identifier: MIT
# The Linux archive keeps its layout whatever the install prefix: configures
# and builds the module and zrhost in a tree of their own with PREFIX (/usr,
# where GNUInstallDirs puts libraries in lib/<multiarch>), checks that
# cmake --install there does put the module elsewhere than lib/zr, and then
# checks that tree's archive as any other (check_linux_archive.py).
#   check_linux_archive_prefix.sh SOURCE_DIR WORK_DIR PREFIX VERSION ARCH SAMPLE CMAKE CPACK C_COMPILER BUILD_TYPE OBJDUMP
# Exit 0 passes, 77 skips, anything else fails.
set -eu
source=$1 work=$2 prefix=$3 version=$4 arch=$5 sample=$6 cmake=$7 cpack=$8 cc=$9 type=${10} objdump=${11}
here=$(cd "$(dirname "$0")" && pwd)
tree=$work/tree

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" -S "$source" -B "$tree" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_C_COMPILER="$cc" -DZR_BUILD_TESTS=OFF -DZR_WARNINGS_AS_ERRORS=ON \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the $prefix tree does not configure"; }
"$cmake" --build "$tree" -j "${ZR_JOBS:-4}" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the $prefix tree does not build"; }
"$cmake" --install "$tree" --prefix "$work/installed" >"$work/install.log" || fail "cmake --install failed"
module=$(cd "$work/installed" && find . -name ZR_BMP.fmt | sed 's|^\./||')
[ -n "$module" ] || fail "cmake --install installs no module"
[ "$module" != lib/zr/ZR_BMP.fmt ] ||
  fail "under $prefix the installed module is at lib/zr too: this checks nothing"
echo "cmake --install puts the module at $module; the archive must keep lib/zr/ZR_BMP.fmt"
exec python3 "$here/check_linux_archive.py" --build "$tree" --workdir "$work/archive" --version "$version" \
  --arch "$arch" --sample "$sample" --cpack "$cpack" --cmake "$cmake" --cc "$cc" --objdump "$objdump"
