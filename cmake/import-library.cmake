# SPDX-License-Identifier: MIT
# Writes the import definitions of ZR_BMP.fmt for hosts that link it at build
# time, from the names OBJECT (module/import_names.c, compiled for this
# tree) leaves undefined: the names the host's compiler gives the entry
# points, decorated on 32-bit Windows as the __stdcall convention does
# (NAME@N, N the bytes of the arguments). dlltool -k and llvm-dlltool -k make
# import libraries from it whose symbols carry those names and whose imports
# name the module's undecorated exports.
#   cmake -DNM=nm -DOBJECT=import_names.obj -DBITS=32|64 -DOUTPUT=ZR_BMP.def -P import-library.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} --undefined-only ${OBJECT} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${OBJECT} failed")
endif()
string(REGEX MATCHALL "[_A-Za-z0-9@]*ZRF_[A-Za-z]+(@[0-9]+)?" names "${symbols}")
list(SORT names)
list(LENGTH names count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "${OBJECT} refers to ${count} entry points, not 6: ${names}")
endif()
set(text "; SPDX-License-Identifier: MIT\n")
if(BITS EQUAL 32)
  string(APPEND text
"; Import definitions of ZR_BMP.fmt for 32-bit Windows hosts that link it at
; build time. The entry points of format_plugin.h are __stdcall: a C compiler
; calls each _NAME@N, N the bytes of its arguments, which is NAME@N here
; (definitions leave the leading underscore out). The module exports the
; names undecorated; -k records that in the import library:
;   i686-w64-mingw32-dlltool -k -d ZR_BMP.def -D ZR_BMP.fmt -l libZR_BMP.dll.a
;   llvm-dlltool -m i386 -k -d ZR_BMP.def -D ZR_BMP.fmt -l ZR_BMP.lib
")
else()
  string(APPEND text
"; Import definitions of ZR_BMP.fmt for 64-bit Windows hosts that link it at
; build time; 64-bit Windows has one calling convention and no decoration:
;   x86_64-w64-mingw32-dlltool -d ZR_BMP.def -D ZR_BMP.fmt -l libZR_BMP.dll.a
;   llvm-dlltool -m i386:x86-64 -d ZR_BMP.def -D ZR_BMP.fmt -l ZR_BMP.lib
")
endif()
string(APPEND text "LIBRARY \"ZR_BMP.fmt\"\nEXPORTS\n")
foreach(name IN LISTS names)
  if(BITS EQUAL 32)
    string(REGEX REPLACE "^_" "" name ${name})  # the C prefix the tools add back
  endif()
  string(APPEND text "    ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
