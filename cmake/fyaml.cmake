# libfyaml, the YAML 1.2 parser under the positioned YAML reader of base/,
# goes into every executable as its archive, copied with its allocation
# calls bound to the read's arena (base/yaml_arena.h): a read ends by
# dropping its arena, never through the library's own teardown, which some
# errors leave unable to run. The distribution's archive by default;
# scripts/fuzz.sh names one it built from the distribution's source package
# with the fuzzer's coverage and the sanitizers.
pkg_check_modules(FYAML REQUIRED libfyaml)
find_library(ZOLVA_FYAML_DISTRIBUTION_ARCHIVE NAMES libfyaml.a REQUIRED)
set(ZOLVA_FYAML_ARCHIVE "${ZOLVA_FYAML_DISTRIBUTION_ARCHIVE}" CACHE FILEPATH "The libfyaml archive to link")
set(ZOLVA_FYAML_INCLUDE_DIRS "${FYAML_INCLUDE_DIRS}" CACHE PATH "The headers of that libfyaml")
set(_fyaml_bound ${CMAKE_BINARY_DIR}/fyaml/libfyaml-arena.a)
add_custom_command(OUTPUT ${_fyaml_bound}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fyaml
  COMMAND ${CMAKE_COMMAND} -DIN=${ZOLVA_FYAML_ARCHIVE} -DOUT=${_fyaml_bound} -DSYMS=${CMAKE_SOURCE_DIR}/cmake/fyaml.syms
          -DOBJCOPY=${CMAKE_OBJCOPY} -DNM=${CMAKE_NM} -P ${CMAKE_SOURCE_DIR}/cmake/fyaml_bind.cmake
  DEPENDS ${ZOLVA_FYAML_ARCHIVE} ${CMAKE_SOURCE_DIR}/cmake/fyaml.syms ${CMAKE_SOURCE_DIR}/cmake/fyaml_bind.cmake
  COMMENT "Binding libfyaml's allocation calls to the YAML read's arena")
add_custom_target(zolva_fyaml_bound DEPENDS ${_fyaml_bound})
add_library(zolva_fyaml STATIC IMPORTED GLOBAL)
set_target_properties(zolva_fyaml PROPERTIES IMPORTED_LOCATION ${_fyaml_bound}
  INTERFACE_INCLUDE_DIRECTORIES "${ZOLVA_FYAML_INCLUDE_DIRS}")
add_dependencies(zolva_fyaml zolva_fyaml_bound)
