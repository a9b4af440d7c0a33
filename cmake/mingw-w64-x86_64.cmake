# SPDX-License-Identifier: MIT
# Cross-building the 64-bit Windows module with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64, posix thread model). The x64 calling convention is
# the platform's only one, so the entry points carry no decoration.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZR_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
