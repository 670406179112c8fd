# -DZOLVA_SANITIZE=address,undefined builds everything (program, tests,
# benchmarks) with those checks, as -fsanitize= takes them. Undefined
# behaviour stops the program, so a test that meets it fails. Use a build
# folder of its own (docs/testing.md: Sanitizers and fuzzing).
set(ZOLVA_SANITIZE "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined")
if(ZOLVA_SANITIZE)
  add_compile_options(-fsanitize=${ZOLVA_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZOLVA_SANITIZE})
  if(ZOLVA_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# What every test of a sanitized build runs with: LeakSanitizer skips the
# leaks of Debian's libraries listed in lsan.supp (never one of ours).
set(ZOLVA_TEST_ENVIRONMENT "")
set(ZOLVA_LSAN_SUPPRESSIONS_HEADER "")
if(ZOLVA_SANITIZE MATCHES "address|leak")
  set(ZOLVA_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
  # The sanitized program carries the same list as its default, so a run
  # started with an environment of its own (every end-to-end test's) skips
  # them too.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/lsan.supp)
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/lsan.supp lsan_lines REGEX "^leak:[^\"\\]+$")
  set(lsan_text "")
  foreach(line IN LISTS lsan_lines)
    string(APPEND lsan_text "    \"${line}\\n\" \\\n")
  endforeach()
  set(ZOLVA_LSAN_SUPPRESSIONS_HEADER ${CMAKE_BINARY_DIR}/generated/lsan_suppressions.h)
  file(CONFIGURE OUTPUT ${ZOLVA_LSAN_SUPPRESSIONS_HEADER}
       CONTENT "// Made from cmake/lsan.supp by cmake/sanitize.cmake.\n#define ZOLVA_LSAN_SUPPRESSIONS \\\n${lsan_text}    \"\"\n")
endif()

# zolva_tomlpp_sources(<source>...): the units that compile toml++ in
# (header only: Debian ships it as a shared object, which would bring the
# shared C++ runtime back into the executable). Debian's toml++ 3.3.0 marks
# a branch unreachable that any letter from U+00A1 to U+0499 reaches where
# a blank or '=' is expected (`aé = 1`; fixed upstream after 3.3.0): the
# branch only answers "not a blank", which is right, so the check that
# stops the program there is left out of that one library function
# (tomlpp.ignore, clang) or, as GCC has no list of functions, of these
# units.
function(zolva_tomlpp_sources)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
  if(ZOLVA_SANITIZE MATCHES "undefined")
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      set(skip -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/cmake/tomlpp.ignore)
    else()
      set(skip -fno-sanitize=unreachable)
    endif()
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${skip})
  endif()
endfunction()
