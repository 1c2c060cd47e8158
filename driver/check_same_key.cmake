# cmake -DKEY_INFO=<key_info.txt> "-DMODULES=<file>|<file>..." -P check_same_key.cmake
# Every module of a build tree must carry the tree's one key pair: each names the key of
# KEY_INFO (satispay/key_info.cmake) and no other.
file(STRINGS "${KEY_INFO}" expected REGEX "^QVPA-KEY-INFO ")
string(REPLACE "|" ";" modules "${MODULES}")
foreach(module IN LISTS modules)
  file(STRINGS "${module}" lines REGEX "QVPA-KEY-INFO [a-z]+ [0-9a-f]+")
  string(REGEX MATCHALL "QVPA-KEY-INFO [a-z]+ [0-9a-f]+" found "${lines}")
  list(REMOVE_DUPLICATES found)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${module} names the key '${found}', the tree's is '${expected}'")
  endif()
endforeach()
message(STATUS "every module carries ${expected}")
