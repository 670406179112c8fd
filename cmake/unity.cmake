# Unity builds of the tests: the sources of each test target are compiled a
# batch at a time, so one compiler process loads the precompiled headers,
# parses the generated messages and fakes the files share, and emits the
# inline code they all use (GoogleTest's, gMock's, protobuf's) once per batch
# instead of once per file. That is most of a test file's cost.
#
# The files of a batch share one translation unit: file-local names (an
# anonymous namespace's helper, a fixture, a static constant) are unique
# within their target, and a file that must stand alone says so with
# SKIP_UNITY_BUILD_INCLUSION.
#
# The program's libraries compile in groups too (zolva_unity_program), but
# only files that cannot see each other's names: a file-local overload of
# one file could otherwise resolve a call in another without a word from
# the compiler. cmake/unity_groups.py decides, and checks before each build
# of a library that its groups still hold.
#
# -DZOLVA_UNITY=OFF compiles every source alone.
option(ZOLVA_UNITY "compile the tests' and the libraries' sources a batch at a time" ON)
set(ZOLVA_UNITY_BATCH 32 CACHE STRING "test sources compiled per translation unit")
set(ZOLVA_UNITY_GROUP 8 CACHE STRING "most program sources compiled per translation unit")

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

# zolva_unity_program(<root>): the .cc sources of every library and
# executable defined under <root> compile in the groups cmake/unity_groups.py
# finds. A source with flags of its own compiles alone. Each target's groups
# are checked again before it builds; when an edit breaks one, the check
# fails, and the next build runs CMake, which groups again.
function(zolva_unity_program root)
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT ZOLVA_UNITY OR NOT Python3_Interpreter_FOUND)
    return()
  endif()
  set(dirs)
  set(todo ${root})
  while(todo)
    list(POP_FRONT todo dir)
    list(APPEND dirs ${dir})
    get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND todo ${subs})
  endwhile()

  set(json "{}")
  foreach(dir IN LISTS dirs)
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS dir_targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        continue()
      endif()
      get_target_property(srcs ${t} SOURCES)
      set(list "[]")
      set(n 0)
      foreach(s IN LISTS srcs)
        if(NOT s MATCHES "\\.cc$" OR s MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
        get_source_file_property(generated ${abs} TARGET_DIRECTORY ${t} GENERATED)
        get_source_file_property(defs ${abs} TARGET_DIRECTORY ${t} COMPILE_DEFINITIONS)
        get_source_file_property(opts ${abs} TARGET_DIRECTORY ${t} COMPILE_OPTIONS)
        get_source_file_property(alone ${abs} TARGET_DIRECTORY ${t} SKIP_UNITY_BUILD_INCLUSION)
        string(FIND "${abs}" "${root}/" under)
        if(generated OR defs OR opts OR alone OR NOT under EQUAL 0)
          continue()
        endif()
        string(JSON list SET "${list}" ${n} "\"${abs}\"")
        math(EXPR n "${n} + 1")
      endforeach()
      if(n GREATER 1)
        string(JSON json SET "${json}" ${t} "{\"dir\": \"${dir}\", \"sources\": ${list}}")
      endif()
    endforeach()
  endforeach()

  set(out ${CMAKE_BINARY_DIR}/unity)
  file(MAKE_DIRECTORY ${out})
  file(WRITE ${out}/targets.json "${json}\n")
  set(script ${CMAKE_SOURCE_DIR}/cmake/unity_groups.py)
  set(stale ${out}/stale)
  if(NOT EXISTS ${stale})
    file(TOUCH ${stale})
  endif()
  set(env ${CMAKE_COMMAND} -E env ZOLVA_UNITY_ROOTS=${root})
  execute_process(COMMAND ${env} ${Python3_EXECUTABLE} ${script} group ${out}/targets.json
                          ${ZOLVA_UNITY_GROUP} ${out}/groups.json ${out}/groups.cmake
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake/unity_groups.py could not group the program's sources")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stale} ${script})
  include(${out}/groups.cmake)
  foreach(t IN LISTS ZOLVA_UNITY_GROUPED_TARGETS)
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    set(stamp ${out}/${t}.checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${env} ${Python3_EXECUTABLE} ${script} check ${out}/groups.json ${t} ${stamp} ${stamp}.d ${stale}
      DEPENDS ${script} ${out}/groups.json
      DEPFILE ${stamp}.d
      COMMENT "Checking the unity groups of ${t}"
      VERBATIM)
    add_custom_target(${t}_unity_check DEPENDS ${stamp})
    add_dependencies(${t} ${t}_unity_check)
  endforeach()
endfunction()
