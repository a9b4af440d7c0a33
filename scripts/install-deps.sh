#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, through apt-get, what a fresh machine lacks for the build and the
# tests: the MinGW-w64 cross compilers (32- and 64-bit Windows) with 32- and
# 64-bit Wine, the ARM64 cross compiler with qemu-user, the independent image
# decoders the tests compare against, stb and the fuzzing runtime, lld, llvm
# (llvm-dlltool) and gdb for the Windows archives and their test, pandoc,
# which makes zrhost's man page for the Linux archives from docs/zrhost.md,
# with man-db, whose man -l the archive's test renders it with, and the file
# systems the POSIX suite mounts. Packages already present are skipped.
# Needs root.
set -euo pipefail

# The arm64 libraries that zrhost's ARM64 cross build links, installed through
# Debian's multiarch beside the x86-64 ones: libpng-dev:arm64 and
# libnetpbm11:arm64. Not libnetpbm-dev:arm64: it has no Multi-Arch field and
# would remove the x86-64 one; the cross build uses the x86-64 package's
# headers, which do not depend on the architecture.
arm64_packages=(libpng-dev:arm64 libnetpbm11:arm64)
arm64_missing=()
for p in "${arm64_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || arm64_missing+=("$p")
done
if [ ${#arm64_missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "install-deps: missing ${arm64_missing[*]}; run as root: sudo scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "install-deps: installing ${arm64_missing[*]} (arm64, through multiarch)"
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${arm64_missing[@]}" >/dev/null
fi

# The benchmarks' own tools, apart from the build and the tests: strace for
# the system-call counts of scripts/bench.sh, matplotlib for its chart, and
# the image libraries a host developer would use instead of the module,
# which the benchmark times beside it (gdk-pixbuf, SDL2, OpenCV's imgcodecs,
# ImageMagick's MagickCore). Missing ones are installed beside the rest;
# scripts/bench.sh goes without strace or matplotlib when absent, and a
# library the build does not find is listed as not built.
bench_packages=(strace python3-matplotlib libgdk-pixbuf-2.0-dev libsdl2-dev libopencv-imgcodecs-dev
                libmagickcore-6.q16-dev)

packages=(cmake g++ clang lld llvm gdb libclang-rt-14-dev libgtest-dev libgmock-dev googletest
          libpng-dev libnetpbm-dev libstb-dev imagemagick netpbm python3 python3-pil valgrind pkgconf
          pandoc man-db
          g++-mingw-w64-i686 wine wine32:i386 g++-mingw-w64-x86-64 wine64
          g++-aarch64-linux-gnu qemu-user-static)

# The file systems that lack some of the newer calls, which the POSIX suite
# mounts to run the module on (tests/posix/sharing_file_systems_test.cpp):
# FUSE with exFAT, FAT and bindfs, and the tools that make the exFAT, FAT and
# ext2 images.
file_system_packages=(fuse3 exfat-fuse fusefat bindfs dosfstools e2fsprogs)

missing=()
for p in "${packages[@]}" "${bench_packages[@]}" "${file_system_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is present"
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing ${missing[*]}; run as root: sudo scripts/install-deps.sh" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
case " ${missing[*]} " in *":i386 "*) dpkg --add-architecture i386 ;; esac
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
