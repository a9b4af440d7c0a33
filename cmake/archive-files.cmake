# SPDX-License-Identifier: MIT
# The list of each distribution archive's files, cmake/archive-files.txt,
# for the CMake files that stage the archives.

# zr_archive_files(ARCHIVE VAR): the files of ARCHIVE (linux or windows) into
# VAR, in the list's order, one "KIND|PATH|FROM" each, with the caller's
# variables put in for the @NAME@ of FROM.
function(zr_archive_files archive var)
  set(list ${CMAKE_SOURCE_DIR}/cmake/archive-files.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines REGEX "^[a-z]")
  set(found)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([a-z]+) +([^ ]+) +([a-z]+) +([^ ]+)$")
      message(FATAL_ERROR "cmake/archive-files.txt: not ARCHIVE PATH KIND FROM: ${line}")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL archive)
      continue()
    endif()
    set(path ${CMAKE_MATCH_2})
    set(kind ${CMAKE_MATCH_3})
    string(CONFIGURE "${CMAKE_MATCH_4}" from @ONLY)
    list(APPEND found "${kind}|${path}|${from}")
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "cmake/archive-files.txt lists no file of the ${archive} archive")
  endif()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# zr_archive_folder(ENTRIES NAME VAR): the folder, in the archive, of the
# file named NAME among ENTRIES (as zr_archive_files gives them), "." for
# the archive's top, into VAR.
function(zr_archive_folder entries name var)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 1 path)
    get_filename_component(file ${path} NAME)
    if(file STREQUAL name)
      get_filename_component(folder ${path} DIRECTORY)
      if(NOT folder)
        set(folder .)
      endif()
      set(${var} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "cmake/archive-files.txt: the archive holds no ${name}")
endfunction()

# zr_strip_for_archive(TARGET PATH DIR WHAT BINARY_VAR SYMBOLS_VAR): a
# stripped copy of TARGET for the archive at DIR/stripped/PATH, which names
# its debug information, DIR/symbols/PATH.debug (WHAT: the archive, for the
# build's message); their names into BINARY_VAR and SYMBOLS_VAR. objcopy
# writes a new PE image time (the build's, or SOURCE_DATE_EPOCH): 0, as the
# link left it, so that a binary depends on nothing but the sources.
function(zr_strip_for_archive target path dir what binary_var symbols_var)
  get_filename_component(folder ${path} DIRECTORY)
  set(binary ${dir}/stripped/${path})
  set(symbols ${dir}/symbols/${path}.debug)
  add_custom_command(OUTPUT ${binary} ${symbols}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/stripped/${folder} ${dir}/symbols/${folder}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${symbols} $<TARGET_FILE:${target}> ${binary}
      DEPENDS ${target}
      COMMENT "Stripping ${path} for the ${what} archive" VERBATIM)
  set(${binary_var} ${binary} PARENT_SCOPE)
  set(${symbols_var} ${symbols} PARENT_SCOPE)
endfunction()

# zr_stage_archive_files(PREFIX ENTRIES DIR WHAT [LINK_MAPS]): the files of
# ENTRIES (as zr_archive_files gives them) as stage-archive.cmake takes
# them, "SOURCE=PATH", into PREFIX_STAGED: each binary stripped
# (zr_strip_for_archive), each file of a samples folder, every other file
# as it is, and no checksums, which the staging makes. PREFIX_SYMBOLS gets
# the binaries' debug files, PREFIX_INPUTS every source staged, and
# PREFIX_TEXTS the texts for people (the docs and the samples' list). With
# LINK_MAPS each binary's link also writes DIR/maps/PATH.map, which says
# the runtime archive members it holds, whose notices THIRD-PARTY-NOTICES.txt
# must carry (the kit test checks it).
function(zr_stage_archive_files prefix entries dir what)
  cmake_parse_arguments(PARSE_ARGV 4 arg "LINK_MAPS" "" "")
  if(arg_LINK_MAPS)
    file(MAKE_DIRECTORY ${dir}/maps)
  endif()
  set(staged)
  set(symbol_files)
  set(texts)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 kind)
    list(GET entry 1 path)
    list(GET entry 2 from)
    if(kind STREQUAL "binary")
      if(arg_LINK_MAPS)
        target_link_options(${from} PRIVATE -Wl,-Map=${dir}/maps/${path}.map)
      endif()
      zr_strip_for_archive(${from} ${path} ${dir} ${what} binary symbols)
      list(APPEND staged ${binary}=${path})
      list(APPEND symbol_files ${symbols})
    elseif(kind STREQUAL "samples")
      file(GLOB_RECURSE samples CONFIGURE_DEPENDS RELATIVE ${from} ${from}/*)
      foreach(sample IN LISTS samples)
        list(APPEND staged ${from}/${sample}=${path}${sample})
      endforeach()
      list(APPEND texts ${path}samples.txt)
    elseif(NOT kind STREQUAL "checksums")
      list(APPEND staged ${from}=${path})
      if(kind STREQUAL "doc")
        list(APPEND texts ${path})
      endif()
    endif()
  endforeach()
  set(inputs)
  foreach(entry IN LISTS staged)
    string(REGEX REPLACE "=.*" "" source ${entry})
    list(APPEND inputs ${source})
  endforeach()
  set(${prefix}_STAGED ${staged} PARENT_SCOPE)
  set(${prefix}_SYMBOLS ${symbol_files} PARENT_SCOPE)
  set(${prefix}_INPUTS ${inputs} PARENT_SCOPE)
  set(${prefix}_TEXTS ${texts} PARENT_SCOPE)
endfunction()
