# Unity builds of the tests: the sources of each test target are compiled a
# batch at a time, so one compiler process loads the precompiled headers,
# parses the generated messages and fakes the files share, and emits the
# inline code they all use (GoogleTest's, gMock's, protobuf's) once per batch
# instead of once per file. That is most of a test file's cost.
#
# The files of a batch share one translation unit: file-local names (an
# anonymous namespace's helper, a fixture, a static constant) are unique
# within their target, and a file that must stand alone says so with
# SKIP_UNITY_BUILD_INCLUSION. The program's own sources are not batched: a
# file-local overload of one file could otherwise resolve a call in another.
#
# -DZOLVA_UNITY=OFF compiles every test source alone.
option(ZOLVA_UNITY "compile the tests' sources a batch at a time" ON)
set(ZOLVA_UNITY_BATCH 8 CACHE STRING "test sources compiled per translation unit")

macro(zolva_enable_unity)
  if(ZOLVA_UNITY)
    set(CMAKE_UNITY_BUILD ON)
    set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZOLVA_UNITY_BATCH})
  endif()
endmacro()
macro(zolva_disable_unity)
  set(CMAKE_UNITY_BUILD OFF)
endmacro()

# zolva_unity_alone(<list file> <root>): every source the list names
# (relative to <root>, one a line, # comments) compiles alone, in whichever
# folder under <root> defines its target.
function(zolva_unity_alone list root)
  if(NOT ZOLVA_UNITY)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(alone)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      if(NOT EXISTS ${root}/${line})
        message(FATAL_ERROR "${list}: ${line} is no file under ${root}")
      endif()
      list(APPEND alone ${root}/${line})
    endif()
  endforeach()
  set(dirs ${root})
  set(todo ${root})
  while(todo)
    list(POP_FRONT todo dir)
    get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
    list(APPEND todo ${subs})
  endwhile()
  if(alone)
    set_source_files_properties(${alone} DIRECTORY ${dirs} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
