# SPDX-License-Identifier: MIT
# Writes a SHA-256 list in sha256sum's format ("HASH  NAME"), as certutil or
# sha256sum can check it: FILES by their names alone, SAMPLES as
# samples/NAME (the archive's folder of samples), REFUSED as
# samples/refused/NAME:
#   cmake -DOUTPUT=FILE -DFILES="A;B;..." [-DSAMPLES="C;D;..."] [-DREFUSED="E;..."] -P checksums.cmake
cmake_minimum_required(VERSION 3.25)
set(list "")
foreach(file IN LISTS FILES SAMPLES REFUSED)
  file(SHA256 ${file} hash)
  get_filename_component(name ${file} NAME)
  if(file IN_LIST SAMPLES)
    set(name samples/${name})
  elseif(file IN_LIST REFUSED)
    set(name samples/refused/${name})
  endif()
  string(APPEND list "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${list}")
