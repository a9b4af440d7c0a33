# SPDX-License-Identifier: MIT
# The Linux distribution archives: cpack in a Linux tree makes
#   ZR_BMP-<version>-linux-<arch>.tar.gz          one folder laid out as an
#       installed prefix: bin/zrhost, lib/zr/ZR_BMP.fmt (both stripped),
#       include/format_plugin.h, the CMake package in lib/cmake/ZRFormatPlugin,
#       the pkg-config file in lib/pkgconfig, the example host's source in
#       share/doc/ZR_BMP/examples, zrhost's man page share/man/man1/zrhost.1,
#       and at its top README.txt, LICENSE, CHANGELOG.md, the samples
#       (samples/, as in the source tree) and SHA256SUMS, the SHA-256 of
#       every other file;
#   ZR_BMP-<version>-linux-<arch>-symbols.tar.gz  the debug information of each
#       binary, NAME.debug, which the binary names in its .gnu_debuglink
#       section: unpacked over the first, it puts each beside its binary.
# <arch> is the tree's processor, x86_64 or aarch64. cmake/archive-files.txt
# lists the files. The archive keeps the module at lib/zr whatever the
# install prefix (GNUInstallDirs gives lib/x86_64-linux-gnu under /usr), and
# its package files say so; both find the files from their own place,
# wherever the archive is unpacked. The rules belong to their own components
# alone, so that cmake --install keeps its usual layout. The folder is staged
# in the build tree first, and the checksums are taken of exactly what is
# staged.
set(ZR_TAR_ARCH ${CMAKE_SYSTEM_PROCESSOR})
set(ZR_TAR_NAME ZR_BMP-${PROJECT_VERSION}-linux-${ZR_TAR_ARCH})
set(ZR_TAR_DIR ${CMAKE_BINARY_DIR}/linux-archive)
# The archive's zrhost looks for the module at ../lib/zr from itself: it is
# zrhost itself when the install layout puts the module there too, and
# otherwise a copy built for the archive (host/CMakeLists.txt).
set(ZR_TAR_ZRHOST zrhost)
if(TARGET zrhost_archive)
  set(ZR_TAR_ZRHOST zrhost_archive)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/archive-files.cmake)
zr_archive_files(linux ZR_TAR_FILES)
zr_archive_folder("${ZR_TAR_FILES}" ZR_BMP.fmt ZR_TAR_MODULE_DIR)
zr_archive_folder("${ZR_TAR_FILES}" format_plugin.h ZR_TAR_INCLUDE_DIR)
zr_archive_folder("${ZR_TAR_FILES}" ZRFormatPluginConfig.cmake ZR_TAR_PACKAGE_DIR)
zr_archive_folder("${ZR_TAR_FILES}" zrformatplugin.pc ZR_TAR_PKGCONFIG_DIR)

# The tree's own objcopy and objdump (the cross tool chain's for a cross
# build), as CMake found them.
foreach(tool CMAKE_OBJCOPY CMAKE_OBJDUMP)
  if(NOT ${tool})
    message(FATAL_ERROR "the Linux archive needs the tool chain's ${tool} (Debian: binutils)")
  endif()
endforeach()

# The package files, written for the archive's layout: the CMake package
# finds its prefix from its own folder, the pkg-config file from ${pcfiledir}.
zr_package_files(DIR ${ZR_TAR_DIR}/package INCLUDE_DIR ${ZR_TAR_INCLUDE_DIR}
                 MODULE_DIR ${ZR_TAR_MODULE_DIR} PACKAGE_DIR ${ZR_TAR_PACKAGE_DIR}
                 PKGCONFIG_DIR ${ZR_TAR_PKGCONFIG_DIR} LIBS "${ZR_PC_LIBS}")

# The Debian release whose libraries the archive's zrhost is built against
# (Debian 12: libpng16, libnetpbm11), as README.txt says.
set(ZR_TAR_DEBIAN_RELEASE "the build machine's system")
if(EXISTS /etc/debian_version)
  file(STRINGS /etc/debian_version debian LIMIT_COUNT 1)
  if(debian MATCHES "^([0-9]+)")
    set(ZR_TAR_DEBIAN_RELEASE "Debian ${CMAKE_MATCH_1}")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-linux.md.in ${CMAKE_BINARY_DIR}/readme/README-part.md
               @ONLY)

# zrhost's man page, made from docs/zrhost.md, the page for zrhost's users:
# its first heading is the page's name, the others its sections.
find_program(ZR_PANDOC NAMES pandoc REQUIRED
             DOC "pandoc, which makes zrhost's man page from docs/zrhost.md (Debian: pandoc)")
add_custom_command(OUTPUT ${ZR_TAR_DIR}/zrhost.1
    COMMAND ${ZR_PANDOC} --standalone --from=gfm --to=man --shift-heading-level-by=-1
            --metadata=section:1 "--metadata=footer:ZR_BMP ${PROJECT_VERSION}"
            "--metadata=header:User Commands" --output=${ZR_TAR_DIR}/zrhost.1
            ${CMAKE_SOURCE_DIR}/docs/zrhost.md
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/zrhost.md
    COMMENT "zrhost's man page from docs/zrhost.md" VERBATIM)

# Each file by its place in the archive. Each binary's debug information
# goes to NAME.debug, and a stripped copy that names it goes into the archive
# (zr_stage_archive_files).
zr_stage_archive_files(ZR_TAR "${ZR_TAR_FILES}" ${ZR_TAR_DIR} Linux)

# README.txt: this archive's own part, then the host guide, with the oldest
# glibc that the module and zrhost each run on, as their symbol versions say.
find_program(ZR_PYTHON NAMES python3 REQUIRED)
add_custom_command(OUTPUT ${ZR_TAR_DIR}/README.txt
    COMMAND ${ZR_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/make_readme.py ${CMAKE_BINARY_DIR}/readme/README-part.md
            ${CMAKE_SOURCE_DIR}/docs/host-guide.md ${ZR_TAR_DIR}/README.txt --objdump ${CMAKE_OBJDUMP}
            --glibc ZR_MODULE_GLIBC=${ZR_TAR_DIR}/stripped/${ZR_TAR_MODULE_DIR}/ZR_BMP.fmt
            --glibc ZR_ZRHOST_GLIBC=${ZR_TAR_DIR}/stripped/bin/zrhost
    DEPENDS ${CMAKE_BINARY_DIR}/readme/README-part.md ${CMAKE_SOURCE_DIR}/docs/host-guide.md
            ${CMAKE_SOURCE_DIR}/scripts/make_readme.py
            ${ZR_TAR_DIR}/stripped/${ZR_TAR_MODULE_DIR}/ZR_BMP.fmt ${ZR_TAR_DIR}/stripped/bin/zrhost
    COMMENT "README.txt of the Linux archive" VERBATIM)

add_custom_command(OUTPUT ${ZR_TAR_DIR}/stage/SHA256SUMS
    COMMAND ${CMAKE_COMMAND} -DSTAGE=${ZR_TAR_DIR}/stage "-DENTRIES=${ZR_TAR_STAGED}"
            -P ${CMAKE_CURRENT_LIST_DIR}/stage-archive.cmake
    DEPENDS ${ZR_TAR_INPUTS} ${CMAKE_CURRENT_LIST_DIR}/stage-archive.cmake
    COMMENT "Staging the Linux archive's files and their checksums" VERBATIM)
add_custom_target(zr_linux_archive_files ALL DEPENDS ${ZR_TAR_DIR}/stage/SHA256SUMS ${ZR_TAR_SYMBOLS})
install(DIRECTORY ${ZR_TAR_DIR}/stage/ DESTINATION . USE_SOURCE_PERMISSIONS
        COMPONENT linux_archive EXCLUDE_FROM_ALL)
install(DIRECTORY ${ZR_TAR_DIR}/symbols/ DESTINATION . USE_SOURCE_PERMISSIONS
        COMPONENT linux_symbols EXCLUDE_FROM_ALL)

include(${CMAKE_CURRENT_LIST_DIR}/release-archives.cmake)
zr_release_archives(TGZ ${ZR_TAR_NAME} linux_archive linux_symbols)
