# SPDX-License-Identifier: MIT
# Cross-building the Linux module for ARM64 with Debian's
# g++-aarch64-linux-gnu; its programs run under qemu-user, on the ARM64 C
# and C++ runtimes of the cross tool chain's own root (below). Libraries and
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
# qemu-user looks for each file a program opens under its root (-L) first,
# then in the system. The programs run on the cross tool chain's loader, C
# library and C++ runtime, and on the system's multiarch arm64 libraries for
# anything else (libpng16.so.16, libnetpbm.so.11). The root cannot be the
# tool chain's own folder: its loader would search /lib/aarch64-linux-gnu
# first, find there the C library of libc6:arm64 (which libpng16-16:arm64
# brings), another build than its own, and a program that loads one build's
# loader with another's C library hangs in its threads. So the root maps the
# multiarch library folders to the tool chain's libraries: whatever these
# hold comes from there, the rest from the system.
set(ZR_QEMU_ROOT ${CMAKE_BINARY_DIR}/qemu-aarch64-root)
set(ZR_CROSS_LIBS /usr/${ZR_CROSS_PREFIX}/lib)
file(MAKE_DIRECTORY ${ZR_QEMU_ROOT}/lib ${ZR_QEMU_ROOT}/usr/lib)
file(CREATE_LINK ${ZR_CROSS_LIBS}/ld-linux-aarch64.so.1 ${ZR_QEMU_ROOT}/lib/ld-linux-aarch64.so.1 SYMBOLIC)
file(CREATE_LINK ${ZR_CROSS_LIBS} ${ZR_QEMU_ROOT}/lib/${ZR_CROSS_PREFIX} SYMBOLIC)
file(CREATE_LINK ${ZR_CROSS_LIBS} ${ZR_QEMU_ROOT}/usr/lib/${ZR_CROSS_PREFIX} SYMBOLIC)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZR_QEMU_AARCH64} -L ${ZR_QEMU_ROOT})
