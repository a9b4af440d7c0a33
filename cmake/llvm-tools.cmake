# SPDX-License-Identifier: MIT
# The LLVM tools of a Windows tree, found in one place for the Windows
# archive, which makes its MSVC import library with llvm-dlltool, and for
# the archive's test, which reads that library with llvm-readobj of the same
# LLVM (Debian: llvm). Included by both; the lookup is cached.
find_program(ZR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16
             DOC "llvm-dlltool, for the Windows archive's MSVC import library (Debian: llvm)" REQUIRED)
# llvm-readobj beside it, with the same version suffix.
string(REGEX REPLACE "llvm-dlltool([^/]*)$" "llvm-readobj\\1" ZR_LLVM_READOBJ ${ZR_LLVM_DLLTOOL})
if(NOT EXISTS ${ZR_LLVM_READOBJ})
  message(FATAL_ERROR "no llvm-readobj beside ${ZR_LLVM_DLLTOOL}")
endif()
