# SPDX-License-Identifier: MIT
# zr_package_files(DIR <dir> INCLUDE_DIR <folder> MODULE_DIR <folder>
#                  PACKAGE_DIR <folder> PKGCONFIG_DIR <folder>
#                  [LIBS <flags>] [IMPORT_LIBRARY <name>])
# Writes the host developer's package files of one layout into DIR:
# ZRFormatPluginConfig.cmake, for find_package (cmake/ZRFormatPluginConfig.cmake.in),
# and zrformatplugin.pc, for pkg-config (cmake/zrformatplugin.pc.in). The
# layouts are the installed tree, the Linux archive (a prefix with the module
# at lib/zr) and the Windows archive (one folder). Each folder is relative to
# the layout's prefix, "." for the prefix itself; PACKAGE_DIR and
# PKGCONFIG_DIR are where the two files go in it, and each finds the prefix
# from its own place, so that the layout works wherever it is moved. LIBS is
# the pkg-config file's Libs. IMPORT_LIBRARY, the name of an import library
# beside the module (Windows), gives the CMake package a target that links
# the module at build time.
include(CMakePackageConfigHelpers)

# OUT = BASE/FOLDER, or BASE for the folder ".".
function(zr_package_path out base folder)
  if(folder STREQUAL ".")
    set(${out} "${base}" PARENT_SCOPE)
  else()
    set(${out} "${base}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

function(zr_package_files)
  cmake_parse_arguments(PARSE_ARGV 0 ZR ""
                        "DIR;INCLUDE_DIR;MODULE_DIR;PACKAGE_DIR;PKGCONFIG_DIR;LIBS;IMPORT_LIBRARY" "")
  # The names the templates use.
  set(CMAKE_INSTALL_INCLUDEDIR ${ZR_INCLUDE_DIR})
  set(ZR_MODULE_INSTALL_DIR ${ZR_MODULE_DIR})
  set(ZR_PACKAGE_IMPORT_LIBRARY "${ZR_IMPORT_LIBRARY}")
  configure_package_config_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZRFormatPluginConfig.cmake.in
      ${ZR_DIR}/ZRFormatPluginConfig.cmake
      INSTALL_DESTINATION ${ZR_PACKAGE_DIR}
      PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZR_MODULE_INSTALL_DIR)

  file(RELATIVE_PATH up /prefix/${ZR_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  if(up STREQUAL "")
    set(up .)
  endif()
  zr_package_path(ZR_PC_PREFIX "\${pcfiledir}" "${up}")
  zr_package_path(ZR_PC_INCLUDEDIR "\${prefix}" "${ZR_INCLUDE_DIR}")
  zr_package_path(ZR_PC_MODULEDIR "\${prefix}" "${ZR_MODULE_DIR}")
  set(ZR_PC_LIBS "${ZR_LIBS}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zrformatplugin.pc.in ${ZR_DIR}/zrformatplugin.pc @ONLY)
endfunction()
