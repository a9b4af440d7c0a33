# SPDX-License-Identifier: MIT
# What both Windows tool chain files share, once ZR_MINGW_PREFIX names the
# MinGW-w64 target (Debian's packages, posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZR_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs carry their runtime inside, so they run under Wine as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release builds keep their debug information; the Windows archive splits it
# off into its symbols archive and ships the binaries stripped.
set(CMAKE_C_FLAGS_RELEASE_INIT "-g")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-g")
