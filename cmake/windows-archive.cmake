# SPDX-License-Identifier: MIT
# The Windows distribution archives: cpack in a Windows tree makes
#   ZR_BMP-<version>-<arch>.zip          one folder in which each program finds
#                                        the module beside itself: the stripped
#                                        binaries, the header, the example's
#                                        source, a few samples, the licence, a
#                                        README for hosts and SHA256SUMS;
#   ZR_BMP-<version>-<arch>-symbols.zip  the debug information of each binary,
#                                        NAME.debug, which the binary names in
#                                        its .gnu_debuglink section.
# <arch> is win32 or win64. The rules belong to their own components alone,
# so that cmake --install keeps its usual layout.
set(ZR_ZIP_DIR ${CMAKE_BINARY_DIR}/windows-zip)
if(ZR_WINDOWS_ARCH STREQUAL "win64")
  set(ZR_WINDOWS_BITS 64)
  set(ZR_WINDOWS_MACHINE "PE32+, x86-64")
  set(ZR_WINDOWS_CONVENTION "Every entry point and callback uses 64-bit Windows' one calling convention
(ZRF_CALL in the header is empty there).")
else()
  set(ZR_WINDOWS_BITS 32)
  set(ZR_WINDOWS_MACHINE "PE32, i386")
  set(ZR_WINDOWS_CONVENTION "Every entry point and callback is __stdcall (ZRF_CALL in the header).")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in ${ZR_ZIP_DIR}/README.txt @ONLY
               NEWLINE_STYLE WIN32)

# Each binary's debug information goes to NAME.debug, and a stripped copy
# that names it goes into the archive.
find_program(ZR_OBJCOPY NAMES ${ZR_MINGW_PREFIX}-objcopy REQUIRED)
set(ZR_ZIP_BINARIES)
set(ZR_ZIP_SYMBOLS)
foreach(pair zr_bmp:ZR_BMP.fmt zrhost:zrhost.exe zr_example:zr_example.exe)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 target)
  list(GET pair 1 name)
  set(binary ${ZR_ZIP_DIR}/stripped/${name})
  set(symbols ${ZR_ZIP_DIR}/symbols/${name}.debug)
  add_custom_command(OUTPUT ${binary} ${symbols}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZR_ZIP_DIR}/stripped ${ZR_ZIP_DIR}/symbols
      COMMAND ${ZR_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}
      COMMAND ${ZR_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols}
              $<TARGET_FILE:${target}> ${binary}
      DEPENDS ${target}
      COMMENT "Stripping ${name} for the Windows archive" VERBATIM)
  list(APPEND ZR_ZIP_BINARIES ${binary})
  list(APPEND ZR_ZIP_SYMBOLS ${symbols})
endforeach()

# A few of the bundled samples, one of each kind the module reads.
set(ZR_ZIP_SAMPLES)
foreach(sample 1bit-disc-bottomup 4bit-colour-flag-topdown 8bit-colour-cube-bottomup
               8bit-gray-gradient-bottomup 24bit-gradient-bottomup)
  list(APPEND ZR_ZIP_SAMPLES ${CMAKE_SOURCE_DIR}/samples/${sample}.bmp)
endforeach()

set(ZR_ZIP_FILES ${ZR_ZIP_BINARIES} ${CMAKE_SOURCE_DIR}/include/format_plugin.h
                 ${CMAKE_SOURCE_DIR}/examples/zr_example.c ${ZR_ZIP_DIR}/README.txt
                 ${CMAKE_SOURCE_DIR}/LICENSE)
add_custom_command(OUTPUT ${ZR_ZIP_DIR}/SHA256SUMS
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ZR_ZIP_DIR}/SHA256SUMS "-DFILES=${ZR_ZIP_FILES}"
            "-DSAMPLES=${ZR_ZIP_SAMPLES}" -P ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake
    DEPENDS ${ZR_ZIP_FILES} ${ZR_ZIP_SAMPLES} ${CMAKE_CURRENT_LIST_DIR}/checksums.cmake
    COMMENT "Checksums of the Windows archive's files" VERBATIM)
add_custom_target(zr_windows_zip_files ALL DEPENDS ${ZR_ZIP_DIR}/SHA256SUMS ${ZR_ZIP_SYMBOLS})
install(FILES ${ZR_ZIP_FILES} ${ZR_ZIP_DIR}/SHA256SUMS
        DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_SAMPLES} DESTINATION samples COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${ZR_ZIP_SYMBOLS} DESTINATION . COMPONENT windows_symbols EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ZR_BMP)
set(CPACK_PACKAGE_VENDOR "ZR imaging")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Windows bitmap (BMP) image-format module")
set(CPACK_PACKAGE_FILE_NAME ZR_BMP-${PROJECT_VERSION}-${ZR_WINDOWS_ARCH})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows_zip windows_symbols)
set(CPACK_ARCHIVE_WINDOWS_ZIP_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_WINDOWS_SYMBOLS_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-symbols)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
