# SPDX-License-Identifier: MIT
# Cross-building the 32-bit Windows module with MinGW-w64 (Debian's
# g++-mingw-w64-i686, posix thread model).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZR_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# Every x86 processor the module runs on has SSE2; using it keeps double
# arithmetic in 64-bit precision as on every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
