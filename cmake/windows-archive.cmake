# SPDX-License-Identifier: MIT
# The Windows distribution archives: cpack in a Windows tree makes
#   ZR_BMP-<version>-<arch>.zip          one folder in which each program finds
#                                        the module beside itself: the stripped
#                                        binaries, the header, the import
#                                        definitions and libraries (MinGW and
#                                        MSVC) for hosts that link the module,
#                                        a CMake package and a pkg-config file
#                                        for MinGW-w64 hosts, the example's
#                                        source, the samples with their list,
#                                        the licence, the changes, the
#                                        notices of the runtime parts linked in,
#                                        a README for hosts and SHA256SUMS;
#   ZR_BMP-<version>-<arch>-symbols.zip  the debug information of each binary,
#                                        NAME.debug, which the binary names in
#                                        its .gnu_debuglink section.
# <arch> is win32 or win64. cmake/archive-files.txt lists the files. The
# rules belong to their own components alone, so that cmake --install keeps
# its usual layout. The folder is staged in the build tree first, and the
# checksums are taken of exactly what is staged.
set(ZR_ZIP_DIR ${CMAKE_BINARY_DIR}/windows-zip)
if(ZR_WINDOWS_ARCH STREQUAL "win64")
  set(ZR_WINDOWS_BITS 64)
  set(ZR_WINDOWS_MACHINE "PE32+, x86-64")
  set(ZR_DLLTOOL_MACHINE i386:x86-64)
  set(ZR_WINDOWS_NEEDS "")
  set(ZR_DLLTOOL_KILL_AT "")
else()
  set(ZR_WINDOWS_BITS 32)
  set(ZR_WINDOWS_MACHINE "PE32, i386")
  set(ZR_DLLTOOL_MACHINE i386)
  set(ZR_WINDOWS_NEEDS "It needs a processor with SSE2.")
  set(ZR_DLLTOOL_KILL_AT "-k ")
endif()
# README.txt: this archive's own part, then the host guide (CRLF).
find_program(ZR_PYTHON NAMES python3 REQUIRED)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.md.in ${CMAKE_BINARY_DIR}/readme/README-part.md
               @ONLY)
add_custom_command(OUTPUT ${ZR_ZIP_DIR}/README.txt
    COMMAND ${ZR_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_readme.py ${CMAKE_BINARY_DIR}/readme/README-part.md
            ${CMAKE_SOURCE_DIR}/docs/host-guide.md ${ZR_ZIP_DIR}/README.txt --crlf
    DEPENDS ${CMAKE_BINARY_DIR}/readme/README-part.md ${CMAKE_SOURCE_DIR}/docs/host-guide.md
            ${CMAKE_SOURCE_DIR}/scripts/make_readme.py
    COMMENT "README.txt of the Windows archive" VERBATIM)
# The host developer's package files for MinGW-w64 hosts, at the top of the
# folder with the rest: a CMake package whose ZRFormatPlugin::ZR_BMP links
# the module through libZR_BMP.dll.a, and a pkg-config file whose Libs do.
zr_package_files(DIR ${ZR_ZIP_DIR}/package INCLUDE_DIR . MODULE_DIR . PACKAGE_DIR . PKGCONFIG_DIR .
                 LIBS "-L\${moduledir} -lZR_BMP" IMPORT_LIBRARY libZR_BMP.dll.a)

# For hosts that link the module at build time instead of loading it: the
# import definitions, with the names the header's prototypes get from a
# compiler of this tree (module/import_names.c refers to each), and from
# them a MinGW import library (dlltool) and an MSVC one (llvm-dlltool), both
# naming ZR_BMP.fmt as the DLL. The tool chain's nm, dlltool and objcopy are
# those CMake found.
foreach(tool CMAKE_NM CMAKE_DLLTOOL CMAKE_OBJCOPY)
  if(NOT ${tool})
    message(FATAL_ERROR "the Windows archive needs the tool chain's ${tool} (Debian: binutils-mingw-w64)")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/llvm-tools.cmake)
add_library(zr_import_names OBJECT ${CMAKE_SOURCE_DIR}/module/import_names.c)
target_include_directories(zr_import_names PRIVATE ${CMAKE_SOURCE_DIR}/include)
set(ZR_IMPORT_DEF ${ZR_ZIP_DIR}/ZR_BMP.def)
set(ZR_IMPORT_MINGW ${ZR_ZIP_DIR}/libZR_BMP.dll.a)
set(ZR_IMPORT_MSVC ${ZR_ZIP_DIR}/ZR_BMP.lib)
add_custom_command(OUTPUT ${ZR_IMPORT_DEF}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECT=$<TARGET_OBJECTS:zr_import_names>"
            -DBITS=${ZR_WINDOWS_BITS} -DOUTPUT=${ZR_IMPORT_DEF}
            -P ${CMAKE_CURRENT_LIST_DIR}/import-library.cmake
    DEPENDS zr_import_names $<TARGET_OBJECTS:zr_import_names>
            ${CMAKE_CURRENT_LIST_DIR}/import-library.cmake
    COMMENT "Import definitions of ZR_BMP.fmt" VERBATIM)
separate_arguments(ZR_KILL_AT UNIX_COMMAND "${ZR_DLLTOOL_KILL_AT}")
# dlltool names the library's members, and a symbol in them, after the
# library's path as it is given: a fixed prefix and a name relative to the
# library's own folder keep the build folder out of them.
add_custom_command(OUTPUT ${ZR_IMPORT_MINGW}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_DLLTOOL} ${ZR_KILL_AT} --temp-prefix ZR_BMP -d ${ZR_IMPORT_DEF} -D ZR_BMP.fmt
            -l libZR_BMP.dll.a
    WORKING_DIRECTORY ${ZR_ZIP_DIR}
    DEPENDS ${ZR_IMPORT_DEF} COMMENT "MinGW import library of ZR_BMP.fmt" VERBATIM)
add_custom_command(OUTPUT ${ZR_IMPORT_MSVC}
    COMMAND ${ZR_LLVM_DLLTOOL} -m ${ZR_DLLTOOL_MACHINE} ${ZR_KILL_AT} -d ${ZR_IMPORT_DEF}
            -D ZR_BMP.fmt -l ${ZR_IMPORT_MSVC}
    DEPENDS ${ZR_IMPORT_DEF} COMMENT "MSVC import library of ZR_BMP.fmt" VERBATIM)

# Each file by its place in the archive. Each binary's debug information
# goes to NAME.debug, and a stripped copy that names it goes into the
# archive (zr_stage_archive_files). The texts for people end every line in
# CRLF, samples/samples.txt too.
include(${CMAKE_CURRENT_LIST_DIR}/archive-files.cmake)
zr_archive_files(windows ZR_ZIP_FILES)
zr_stage_archive_files(ZR_ZIP "${ZR_ZIP_FILES}" ${ZR_ZIP_DIR} Windows LINK_MAPS)

add_custom_command(OUTPUT ${ZR_ZIP_DIR}/stage/SHA256SUMS
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${ZR_ZIP_DIR}/stage "-DENTRIES=${ZR_ZIP_STAGED}" "-DCRLF=${ZR_ZIP_TEXTS}"
            -P ${CMAKE_CURRENT_LIST_DIR}/stage-archive.cmake
    DEPENDS ${ZR_ZIP_INPUTS} ${CMAKE_CURRENT_LIST_DIR}/stage-archive.cmake
    COMMENT "Staging the Windows archive's files and their checksums" VERBATIM)
add_custom_target(zr_windows_zip_files ALL DEPENDS ${ZR_ZIP_DIR}/stage/SHA256SUMS ${ZR_ZIP_SYMBOLS})
install(DIRECTORY ${ZR_ZIP_DIR}/stage/ DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_SYMBOLS} DESTINATION . COMPONENT windows_symbols EXCLUDE_FROM_ALL)

include(${CMAKE_CURRENT_LIST_DIR}/release-archives.cmake)
zr_release_archives(ZIP ZR_BMP-${PROJECT_VERSION}-${ZR_WINDOWS_ARCH} windows_zip windows_symbols)
