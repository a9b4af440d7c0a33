#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs, through apt-get, what a fresh machine lacks for the build and the
# tests: the MinGW-w64 cross compilers (32- and 64-bit Windows) with 32- and
# 64-bit Wine, the ARM64 cross compiler with qemu-user, the independent image
# decoders the tests compare against, stb and the fuzzing runtime, and lld,
# llvm (llvm-dlltool) and gdb for the Windows archives and their test. Packages
# already present are skipped. Needs root.
set -euo pipefail

packages=(cmake g++ clang lld llvm gdb libclang-rt-14-dev libgtest-dev libgmock-dev googletest
          libbenchmark-dev libpng-dev libnetpbm-dev libstb-dev imagemagick netpbm python3 python3-pil valgrind pkgconf
          g++-mingw-w64-i686 wine wine32:i386 g++-mingw-w64-x86-64 wine64
          g++-aarch64-linux-gnu qemu-user-static)

missing=()
for p in "${packages[@]}"; do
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
