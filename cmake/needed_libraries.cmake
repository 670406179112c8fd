# The link check of the zolva executable: the shared objects it names
# (readelf -d) must be the C library, libm and the loader alone. libcurl,
# libarchive and libgit2 are opened on first use and never named there.
#   cmake -DPROGRAM=<file> -DREADELF=<readelf> -P needed_libraries.cmake
set(allowed "^(libc\\.so\\.6|libm\\.so\\.6|ld-linux-[a-z0-9_-]+\\.so\\.[0-9]+)$")
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(needed)
set(unexpected)
foreach(e IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" name "${e}")
  list(APPEND needed ${name})
  if(NOT name MATCHES "${allowed}")
    list(APPEND unexpected ${name})
  endif()
endforeach()
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} names no shared object: not the dynamic executable this check expects")
endif()
if(unexpected)
  list(JOIN unexpected ", " unexpected)
  message(FATAL_ERROR "${PROGRAM} loads ${unexpected} at start; it may load only the C library (link it from "
                      "its archive, or open it on first use as src/lazycurl does)")
endif()
list(JOIN needed ", " needed)
message(STATUS "${PROGRAM} loads ${needed}")
