# SPDX-License-Identifier: MIT
# Cross-building the 32-bit Windows module with MinGW-w64 (Debian's
# g++-mingw-w64-i686, posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every x86 processor the module runs on has SSE2; using it keeps double
# arithmetic in 64-bit precision as on every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Programs carry their runtime inside, so they run under Wine as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release builds keep their debug information; the Windows archive splits it
# off into its symbols archive and ships the binaries stripped.
set(CMAKE_C_FLAGS_RELEASE_INIT "-g")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-g")
