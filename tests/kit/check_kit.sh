#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a build into an empty prefix and builds a host against it twice,
# once through find_package(ZRFormatPlugin) and once through pkg-config
# (build_consumers.sh), then runs each host: it loads the installed module
# from the path that the package gave it and copies a sample file.
#   check_kit.sh BUILD_DIR WORK_DIR SAMPLE CMAKE C_COMPILER [C_FLAGS]
# Exit 0 passes, 77 skips (no pkg-config), anything else fails.
set -eu
build=$1 work=$2 sample=$3 cmake=$4 cc=$5 cflags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"

# Where each installed file lands, and nothing else: the distribution
# archives' files (their README, checksums, samples, stripped binaries and
# debug files) belong to components of their own.
installed="include/format_plugin.h
lib/zr/ZR_BMP.fmt
bin/zrhost
lib/cmake/ZRFormatPlugin/ZRFormatPluginConfig.cmake
lib/cmake/ZRFormatPlugin/ZRFormatPluginConfigVersion.cmake
lib/pkgconfig/zrformatplugin.pc
share/doc/ZR_BMP/examples/zr_example.c
share/doc/ZR_BMP/examples/zr_example.rc
share/doc/ZR_BMP/examples/zr_example.manifest
share/doc/ZR_BMP/LICENSE"
for file in $installed; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | grep -vxF "$installed") || true
[ -z "$extra" ] || fail "cmake --install also installs: $extra"

# The prefix is moved first, so that only paths relative to it can work;
# then a host is built against it through the CMake package and through
# pkg-config, and run.
mv "$prefix" "$work/moved"
exec sh "$here/build_consumers.sh" "$work/moved" "$work" "$sample" "$cmake" "$cc" "$cflags"
