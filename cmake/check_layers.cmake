# cmake -DROOT=<checkout> -P check_layers.cmake
#
# Fails when the include lines break the layers: a header a command includes
# (every header under src/commands/, every facade domain header) names
# generated protobuf or gRPC code; the frame (and what lies below it) includes
# anything of the platform, cmdkit or the commands; anything below the
# commands includes a command header, or anything below cmdkit a cmdkit one.
# Conversions between the facade's records and the API generations live in
# the facade's *_convert.h headers and .cc files (and v2call.h, the facade
# sources' call helper), which may include them.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers.cmake: -DROOT=<checkout> is required")
endif()
set(_src ${ROOT}/src)
set(_faults "")

# _zolva_check(<files> <regex> <why>): records every include line of the files
# that matches the regex.
function(_zolva_check files regex why)
  foreach(f IN LISTS files)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(l IN LISTS lines)
      if(l MATCHES "${regex}")
        file(RELATIVE_PATH rel ${ROOT} ${f})
        string(STRIP "${l}" l)
        list(APPEND _faults "${rel}: ${l} (${why})")
      endif()
    endforeach()
  endforeach()
  set(_faults "${_faults}" PARENT_SCOPE)
endfunction()

set(_generated "[.]pb[.]h[\">]")

file(GLOB_RECURSE command_headers ${_src}/commands/*.h)
_zolva_check("${command_headers}" "${_generated}" "a header commands include names no generated code")

file(GLOB facade_headers ${_src}/platform/facade/*.h)
list(FILTER facade_headers EXCLUDE REGEX "(_convert|/v2call)[.]h$")
_zolva_check("${facade_headers}" "${_generated}" "a facade domain header names no generated code: conversions go in *_convert.h")

file(GLOB_RECURSE frame_files ${_src}/base/* ${_src}/cli/* ${_src}/frame/* ${_src}/ui/*)
_zolva_check("${frame_files}" "[\"](platform|cmdkit|commands)/" "the frame depends on nothing above it")

file(GLOB_RECURSE below_commands ${_src}/*.h ${_src}/*.cc)
list(FILTER below_commands EXCLUDE REGEX "^${_src}/(commands/|main)")
_zolva_check("${below_commands}" "[\"]commands/" "only commands include command headers")
list(FILTER below_commands EXCLUDE REGEX "^${_src}/cmdkit/")
_zolva_check("${below_commands}" "[\"]cmdkit/" "cmdkit lies above the engines, the facade and the sign-in kit")

if(_faults)
  list(JOIN _faults "\n  " text)
  message(FATAL_ERROR "include lines that break the layers:\n  ${text}")
endif()
message(STATUS "layers: include lines as drawn")
