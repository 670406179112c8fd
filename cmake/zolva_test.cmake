# zolva_test(<name> SOURCES <files>... [LIBS <targets>...])
# One GoogleTest binary; each test case becomes one ctest test.
include(GoogleTest)
function(zolva_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZOLVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZOLVA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZOLVA_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/../shared/fixtures")
  # A case that hangs fails after five minutes rather than holding the run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
