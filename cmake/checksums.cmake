# Writes a SHA-256 list in sha256sum's format ("HASH  NAME", names without
# folders), as certutil or sha256sum can check it:
#   cmake -DOUTPUT=FILE -DFILES="A;B;..." -P checksums.cmake
set(list "")
foreach(file IN LISTS FILES)
  file(SHA256 ${file} hash)
  get_filename_component(name ${file} NAME)
  string(APPEND list "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${list}")
