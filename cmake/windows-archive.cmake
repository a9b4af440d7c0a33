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
# <arch> is win32 or win64. The rules belong to their own components alone,
# so that cmake --install keeps its usual layout.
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
# The other text files for people, CRLF too: the notices, the licence and
# the changes (copied as they are, not configured: they may hold @ signs).
foreach(text cmake/THIRD-PARTY-NOTICES.txt LICENSE CHANGELOG.md)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${text})
  file(READ ${CMAKE_SOURCE_DIR}/${text} ZR_TEXT)
  string(REPLACE "\r\n" "\n" ZR_TEXT "${ZR_TEXT}")
  string(REPLACE "\n" "\r\n" ZR_TEXT "${ZR_TEXT}")
  get_filename_component(name ${text} NAME)
  file(WRITE ${ZR_ZIP_DIR}/${name} "${ZR_TEXT}")
endforeach()

# The host developer's package files for MinGW-w64 hosts, at the top of the
# folder with the rest: a CMake package whose ZRFormatPlugin::ZR_BMP links
# the module through libZR_BMP.dll.a, and a pkg-config file whose Libs do.
zr_package_files(DIR ${ZR_ZIP_DIR}/package INCLUDE_DIR . MODULE_DIR . PACKAGE_DIR . PKGCONFIG_DIR .
                 LIBS "-L\${moduledir} -lZR_BMP" IMPORT_LIBRARY libZR_BMP.dll.a)
set(ZR_ZIP_PACKAGE ${ZR_ZIP_DIR}/package/ZRFormatPluginConfig.cmake
                   ${CMAKE_BINARY_DIR}/package/ZRFormatPluginConfigVersion.cmake
                   ${ZR_ZIP_DIR}/package/zrformatplugin.pc)

# For hosts that link the module at build time instead of loading it: the
# import definitions, with the names the header's prototypes get from a
# compiler of this tree (module/import_names.c refers to each), and from
# them a MinGW import library (dlltool) and an MSVC one (llvm-dlltool), both
# naming ZR_BMP.fmt as the DLL.
find_program(ZR_NM NAMES ${ZR_MINGW_PREFIX}-nm REQUIRED)
find_program(ZR_DLLTOOL NAMES ${ZR_MINGW_PREFIX}-dlltool REQUIRED)
find_program(ZR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16
             DOC "llvm-dlltool, for the Windows archive's MSVC import library (Debian: llvm)" REQUIRED)
add_library(zr_import_names OBJECT ${CMAKE_SOURCE_DIR}/module/import_names.c)
target_include_directories(zr_import_names PRIVATE ${CMAKE_SOURCE_DIR}/include)
set(ZR_IMPORT_DEF ${ZR_ZIP_DIR}/ZR_BMP.def)
set(ZR_IMPORT_MINGW ${ZR_ZIP_DIR}/libZR_BMP.dll.a)
set(ZR_IMPORT_MSVC ${ZR_ZIP_DIR}/ZR_BMP.lib)
add_custom_command(OUTPUT ${ZR_IMPORT_DEF}
    COMMAND ${CMAKE_COMMAND} -DNM=${ZR_NM} "-DOBJECT=$<TARGET_OBJECTS:zr_import_names>"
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
            ${ZR_DLLTOOL} ${ZR_KILL_AT} --temp-prefix ZR_BMP -d ${ZR_IMPORT_DEF} -D ZR_BMP.fmt
            -l libZR_BMP.dll.a
    WORKING_DIRECTORY ${ZR_ZIP_DIR}
    DEPENDS ${ZR_IMPORT_DEF} COMMENT "MinGW import library of ZR_BMP.fmt" VERBATIM)
add_custom_command(OUTPUT ${ZR_IMPORT_MSVC}
    COMMAND ${ZR_LLVM_DLLTOOL} -m ${ZR_DLLTOOL_MACHINE} ${ZR_KILL_AT} -d ${ZR_IMPORT_DEF}
            -D ZR_BMP.fmt -l ${ZR_IMPORT_MSVC}
    DEPENDS ${ZR_IMPORT_DEF} COMMENT "MSVC import library of ZR_BMP.fmt" VERBATIM)

# Each binary's debug information goes to NAME.debug, and a stripped copy
# that names it goes into the archive. objcopy writes a new image time (the
# build's, or SOURCE_DATE_EPOCH): 0, as the link left it, so that the
# archive's binaries depend on nothing but the sources.
find_program(ZR_OBJCOPY NAMES ${ZR_MINGW_PREFIX}-objcopy REQUIRED)
set(ZR_ZIP_BINARIES)
set(ZR_ZIP_SYMBOLS)
foreach(pair zr_bmp:ZR_BMP.fmt zrhost:zrhost.exe zr_example:zr_example.exe)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 name)
  set(binary ${ZR_ZIP_DIR}/stripped/${name})
  set(symbols ${ZR_ZIP_DIR}/symbols/${name}.debug)
  # The link map says which runtime archive members each binary holds, whose
  # notices THIRD-PARTY-NOTICES.txt must carry (the kit test checks it).
  target_link_options(${target} PRIVATE -Wl,-Map=${ZR_ZIP_DIR}/maps/${name}.map)
  add_custom_command(OUTPUT ${binary} ${symbols}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZR_ZIP_DIR}/stripped ${ZR_ZIP_DIR}/symbols
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${ZR_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${ZR_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols}
              $<TARGET_FILE:${target}> ${binary}
      DEPENDS ${target}
      COMMENT "Stripping ${name} for the Windows archive" VERBATIM)
  list(APPEND ZR_ZIP_BINARIES ${binary})
  list(APPEND ZR_ZIP_SYMBOLS ${symbols})
endforeach()

file(MAKE_DIRECTORY ${ZR_ZIP_DIR}/maps)

# The samples as in the source tree: every readable one (each kind the
# module reads, both row orders and the two trap files), the refused ones in
# samples\refused\, and their list, samples\samples.txt, in CRLF.
file(GLOB ZR_ZIP_SAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/samples/*.bmp)
file(GLOB ZR_ZIP_REFUSED CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/samples/refused/*)
list(SORT ZR_ZIP_SAMPLES)
list(SORT ZR_ZIP_REFUSED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/samples/samples.txt)
file(READ ${CMAKE_SOURCE_DIR}/samples/samples.txt ZR_SAMPLES_LIST)
string(REPLACE "\n" "\r\n" ZR_SAMPLES_LIST "${ZR_SAMPLES_LIST}")
file(WRITE ${ZR_ZIP_DIR}/samples/samples.txt "${ZR_SAMPLES_LIST}")
list(APPEND ZR_ZIP_SAMPLES ${ZR_ZIP_DIR}/samples/samples.txt)

set(ZR_ZIP_FILES ${ZR_ZIP_BINARIES} ${CMAKE_SOURCE_DIR}/include/format_plugin.h
                 ${ZR_IMPORT_DEF} ${ZR_IMPORT_MINGW} ${ZR_IMPORT_MSVC}
                 ${CMAKE_SOURCE_DIR}/examples/zr_example.c ${CMAKE_SOURCE_DIR}/examples/zr_example.rc
                 ${CMAKE_SOURCE_DIR}/examples/zr_example.manifest ${ZR_ZIP_DIR}/README.txt
                 ${ZR_ZIP_DIR}/THIRD-PARTY-NOTICES.txt ${ZR_ZIP_DIR}/LICENSE ${ZR_ZIP_DIR}/CHANGELOG.md
                 ${ZR_ZIP_PACKAGE})
add_custom_command(OUTPUT ${ZR_ZIP_DIR}/SHA256SUMS
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ZR_ZIP_DIR}/SHA256SUMS "-DFILES=${ZR_ZIP_FILES}"
            "-DSAMPLES=${ZR_ZIP_SAMPLES}" "-DREFUSED=${ZR_ZIP_REFUSED}"
            -P ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake
    DEPENDS ${ZR_ZIP_FILES} ${ZR_ZIP_SAMPLES} ${ZR_ZIP_REFUSED} ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake
    COMMENT "Checksums of the Windows archive's files" VERBATIM)
add_custom_target(zr_windows_zip_files ALL DEPENDS ${ZR_ZIP_DIR}/SHA256SUMS ${ZR_ZIP_SYMBOLS})
install(FILES ${ZR_ZIP_FILES} ${ZR_ZIP_DIR}/SHA256SUMS
        DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_SAMPLES} DESTINATION samples COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_REFUSED} DESTINATION samples/refused COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_SYMBOLS} DESTINATION . COMPONENT windows_symbols EXCLUDE_FROM_ALL)

include(${CMAKE_CURRENT_LIST_DIR}/release-archives.cmake)
zr_release_archives(ZIP ZR_BMP-${PROJECT_VERSION}-${ZR_WINDOWS_ARCH} windows_zip windows_symbols)
