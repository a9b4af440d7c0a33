# SPDX-License-Identifier: MIT
# zr_release_archives(GENERATOR STEM MAIN SYMBOLS): cpack in this tree makes
# the release's two archives, STEM (component MAIN) and STEM-symbols
# (component SYMBOLS), each one folder named STEM, in the build folder.
# GENERATOR is ZIP (Windows) or TGZ (Linux). A macro: cpack reads the
# variables of the scope that includes it.
macro(zr_release_archives generator stem main symbols)
  set(CPACK_GENERATOR ${generator})
  set(CPACK_PACKAGE_NAME ZR_BMP)
  set(CPACK_PACKAGE_VENDOR "ZR imaging")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Windows bitmap (BMP) image-format module")
  set(CPACK_PACKAGE_FILE_NAME ${stem})
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${main} ${symbols})
  string(TOUPPER ${main} _zr_main)
  string(TOUPPER ${symbols} _zr_symbols)
  set(CPACK_ARCHIVE_${_zr_main}_FILE_NAME ${stem})
  set(CPACK_ARCHIVE_${_zr_symbols}_FILE_NAME ${stem}-symbols)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  include(CPack)
endmacro()
