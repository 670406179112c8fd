# zolva_test(<name> SOURCES <files>... [LIBS <targets>...])
# One GoogleTest binary; each test case becomes one ctest test.
include(GoogleTest)
function(zolva_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # GoogleTest, gRPC, protobuf and JSON come from the one shared .gch.
  zolva_use_pch(${name} test)
  # The checkout's and the program's paths come from support/test_paths.h.
  target_link_libraries(${name} PRIVATE zolva_test_paths)
  # A case that hangs fails after five minutes rather than holding the run.
  set(properties TIMEOUT 300)
  if(ZOLVA_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ZOLVA_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# zolva_test_path(<target> <macro> SOURCE <path in the checkout>)
# zolva_test_path(<target> <macro> BUILT <target>)
# Defines <macro> for <target>'s units as the absolute path of a folder of
# the checkout or of a built program, through support/test_paths.h: the
# command line holds only the relative path, the same in every checkout.
function(zolva_test_path target macro kind what)
  if(kind STREQUAL "SOURCE")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${what})
    target_compile_definitions(${target} PRIVATE "${macro}=::zolva::testpaths::InSource(\"${rel}\")")
  elseif(kind STREQUAL "BUILT")
    target_compile_definitions(${target} PRIVATE
      "${macro}=::zolva::testpaths::InBuild(\"$<PATH:RELATIVE_PATH,$<TARGET_FILE:${what}>,${CMAKE_BINARY_DIR}>\")")
  else()
    message(FATAL_ERROR "zolva_test_path: SOURCE or BUILT, not ${kind}")
  endif()
  target_link_libraries(${target} PRIVATE zolva_test_paths)
endfunction()
