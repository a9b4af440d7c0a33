# SPDX-License-Identifier: MIT
# Cross-building the Linux module for ARM64 with Debian's
# g++-aarch64-linux-gnu; its programs run under qemu-user, which finds the
# ARM64 C and C++ runtimes in the cross tool chain's own root. Libraries and
# packages are looked for in that root and then in the system's own, where
# Debian's multiarch arm64 packages (libpng-dev:arm64, libnetpbm11:arm64) put
# theirs, in /usr/lib/aarch64-linux-gnu, beside the x86-64 ones, which an
# ARM64 search never reaches; a host project's prefix outside both is found
# through the system's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZR_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZR_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ZR_CROSS_PREFIX}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_CROSS_PREFIX} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(ZR_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_QEMU_AARCH64} -L /usr/${ZR_CROSS_PREFIX})
