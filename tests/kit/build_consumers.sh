#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds a host against an installed or unpacked prefix twice, once through
# find_package(ZRFormatPlugin) and once through pkg-config, from the
# prefix's own copy of the example host, then runs each host: it loads the
# prefix's module from the path that the package gave it and copies a
# sample file.
#   build_consumers.sh PREFIX WORK_DIR SAMPLE CMAKE C_COMPILER [C_FLAGS [TOOLCHAIN_FILE [EMULATOR...]]]
# TOOLCHAIN_FILE (may be empty) cross-builds both hosts, which then run under
# EMULATOR. The hosts are left as WORK_DIR/cmake/consumer and
# WORK_DIR/pkgconfig-host. Exit 0 passes, 77 skips (no pkg-config, after the
# CMake host passed), anything else fails.
set -eu
prefix=$1 work=$2 sample=$3 cmake=$4 cc=$5 cflags=${6:-} toolchain=${7:-}
shift $(($# < 7 ? $# : 7))
emulator="$*"
here=$(cd "$(dirname "$0")" && pwd)
example=$prefix/share/doc/ZR_BMP/examples/zr_example.c

fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work"
run_host() {  # name, program
  out=$work/$1-copy.bmp
  # shellcheck disable=SC2086
  $emulator "$2" "$sample" "$out" >"$work/$1.out" 2>&1 || { cat "$work/$1.out" >&2; fail "$1 host failed"; }
  grep -q "1 image written" "$work/$1.out" || fail "$1 host: no save report"
  [ -s "$out" ] || fail "$1 host wrote no copy"
}

# 1. CMake: find_package(ZRFormatPlugin MAJOR.0), the prefix's version's major.
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/zrformatplugin.pc")
major=${version%%.*}
"$cmake" -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DZR_EXAMPLE_SOURCE="$example" \
  -DZR_WANT_VERSION="$major.0" \
  >"$work/cmake-configure.log" 2>&1 || { cat "$work/cmake-configure.log" >&2; fail "find_package project does not configure"; }
grep -q "module $prefix/lib/zr/ZR_BMP.fmt" "$work/cmake-configure.log" ||
  fail "the package does not name the prefix's module: $(grep ZRFormatPlugin "$work/cmake-configure.log")"
"$cmake" --build "$work/cmake" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log" >&2; fail "find_package project does not build"; }
run_host cmake "$work/cmake/consumer"
# Another major version, the one before or the one after, is not this package.
for other in $((major - 1)) $((major + 1)); do
  [ "$other" -gt 0 ] || continue
  if "$cmake" -S "$here/consumer" -B "$work/cmake-v$other" -DCMAKE_PREFIX_PATH="$prefix" \
       ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} \
       -DCMAKE_C_COMPILER="$cc" -DZR_EXAMPLE_SOURCE="$example" -DZR_WANT_VERSION="$other.0" \
       >"$work/cmake-v$other.log" 2>&1; then
    fail "find_package(ZRFormatPlugin $other.0) accepts version $version"
  fi
done

# 2. pkg-config, as a Makefile would use it.
if ! command -v pkg-config >/dev/null; then
  echo "skipped: pkg-config is not installed (Debian's pkgconf)"
  exit 77
fi
PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_LIBDIR
module=$(pkg-config --variable=module zrformatplugin) || fail "pkg-config does not know zrformatplugin"
[ "$(pkg-config --modversion zrformatplugin)" = "$version" ] || fail "pkg-config gives another version"
[ -f "$module" ] || fail "pkg-config names $module, which is not there"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 $cflags $(pkg-config --cflags zrformatplugin) -DZR_EXAMPLE_MODULE="\"$module\"" \
  "$example" -o "$work/pkgconfig-host" $(pkg-config --libs zrformatplugin) ||
  fail "the pkg-config host does not build"
run_host pkgconfig "$work/pkgconfig-host"
echo "kit: the CMake package and the pkg-config file both give a working host"
