# cmake -DROOT=<checkout> [-DGEN=<build>/gen] -P check_layers.cmake
#
# Fails when the include lines break the layers: a file of src/ includes a
# file of an area on a later line of cmake/layers.txt (an include that runs
# up), or lies in an area no line names; the layout map (docs/layout.md)
# leaves out a line of cmake/layers.txt; a header a command includes (every header
# under src/commands/, every facade domain header) names generated protobuf
# or gRPC code; a file includes <nlohmann/json.hpp> itself instead of
# base/json.h.
# Conversions between the facade's records and the API generations live in
# the facade's .cc files; its internal/ headers (the *_convert.h
# conversions, which forward-declare the messages, and the call helpers)
# are for those sources only.
#
# The include lines of the commands are followed through every header they
# reach (quoted includes, resolved against src/ and GEN): a reached header
# that names generated code (quoted, or through angle brackets a .pb.h or
# grpcpp/ header) fails the check unless cmake/layers_pending.txt
# lists it, the headers that still do and are being cut; one listed that no
# longer does must come off the list, so it only shrinks.
cmake_minimum_required(VERSION 3.20)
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
_zolva_check("${facade_headers}" "${_generated}" "a facade domain header names no generated code: conversions go in internal/")

# The conversions declare the messages they take; what defines them is
# the facade sources' to include.
file(GLOB _converters ${_src}/platform/facade/internal/*_convert.h)
_zolva_check("${_converters}" "${_generated}" "a conversion header forward-declares the messages it converts")

# The facade's call helpers name generated code by design; only source
# files (the facade's own, and cmdkit's that build first-generation
# requests) include them, never a header nor a command, so no command file
# can reach them.
file(GLOB_RECURSE _headers_and_commands ${_src}/*.h ${_src}/commands/*.cc)
list(FILTER _headers_and_commands EXCLUDE REGEX "^${_src}/platform/facade/internal/")
_zolva_check("${_headers_and_commands}" "[\"]platform/facade/internal/"
  "the facade's internal headers are for source files below the commands")


# The layers, lowest first: each line of cmake/layers.txt is a floor, and
# `_floor_<area>` its number.
file(STRINGS ${ROOT}/cmake/layers.txt _layer_lines REGEX "^[^#]")
set(_floor 0)
foreach(line IN LISTS _layer_lines)
  string(REGEX MATCHALL "[^ \t]+" _areas "${line}")
  foreach(a IN LISTS _areas)
    string(REPLACE "/" "__" key "${a}")
    set(_floor_${key} ${_floor})
  endforeach()
  math(EXPR _floor "${_floor} + 1")
endforeach()

# _zolva_area(<path below src/> <out>): the area a file belongs to.
function(_zolva_area rel out)
  if(rel MATCHES "^platform/([^/]+)/")
    set(a "platform/${CMAKE_MATCH_1}")
  elseif(rel MATCHES "^platform/")
    set(a "platform/connection")
  elseif(rel MATCHES "^([^/]+)/")
    set(a "${CMAKE_MATCH_1}")
  else()
    set(a "main")
  endif()
  set(${out} "${a}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE _layered ${_src}/*.h ${_src}/*.cc ${_src}/*.inc)
set(_unplaced "")
foreach(f IN LISTS _layered)
  file(RELATIVE_PATH rel ${_src} ${f})
  _zolva_area("${rel}" from)
  string(REPLACE "/" "__" fromKey "${from}")
  if(NOT DEFINED _floor_${fromKey})
    if(NOT from IN_LIST _unplaced)
      list(APPEND _unplaced "${from}")
      list(APPEND _faults "src/${from}: an area no line of cmake/layers.txt places")
    endif()
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(l IN LISTS lines)
    if(NOT l MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(inc "${CMAKE_MATCH_1}")
    if(NOT EXISTS ${_src}/${inc})
      continue()
    endif()
    _zolva_area("${inc}" to)
    string(REPLACE "/" "__" toKey "${to}")
    if(DEFINED _floor_${toKey} AND _floor_${toKey} GREATER _floor_${fromKey})
      list(APPEND _faults "src/${rel}: #include \"${inc}\" (${to} lies above ${from}: an include that runs up)")
    endif()
  endforeach()
endforeach()

# The layout map (docs/layout.md) draws the same layers: each line of
# cmake/layers.txt stands, in order, as a line of its own.
# CMake lists split on ";" except inside brackets: both are taken out of
# the text before its lines become a list.
file(READ ${ROOT}/docs/layout.md _map)
string(REGEX REPLACE "[][;]" " " _map "${_map}")
string(REPLACE "\n" ";" _map "${_map}")
set(_at 0)
list(LENGTH _map _map_lines)
foreach(line IN LISTS _layer_lines)
  string(STRIP "${line}" want)
  set(found FALSE)
  while(_at LESS _map_lines)
    list(GET _map ${_at} r)
    math(EXPR _at "${_at} + 1")
    string(STRIP "${r}" r)
    if(r STREQUAL want)
      set(found TRUE)
      break()
    endif()
  endwhile()
  if(NOT found)
    list(APPEND _faults "docs/layout.md: its layout map lists no line \"${want}\" after the ones before it (cmake/layers.txt)")
    break()
  endif()
endforeach()

# nlohmann's JSON comes through base/json.h, whose explicit instantiation
# declarations keep every unit from compiling its heavy classes again.
file(GLOB_RECURSE _json_users ${_src}/*.h ${_src}/*.cc ${ROOT}/tests/*.h ${ROOT}/tests/*.cc
  ${ROOT}/bench/*.h ${ROOT}/bench/*.cc)
list(FILTER _json_users EXCLUDE REGEX "^${_src}/base/json[.]h$")
_zolva_check("${_json_users}" "<nlohmann/json[.]hpp>" "JSON comes through base/json.h")

# _zolva_quoted_includes(<file> <out>): the quoted include paths of a file.
function(_zolva_quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(paths "")
  foreach(l IN LISTS lines)
    if(l MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND paths "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# _zolva_names_generated_angled(<file> <out>): whether the file includes
# generated code through angle brackets (<google/protobuf/timestamp.pb.h>,
# <grpcpp/...>). System headers are not followed further.
function(_zolva_names_generated_angled file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<([^>]*[.]pb[.]h|grpcpp/[^>]*)>")
  if(lines)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Walks the headers the command files reach; `_via_<header>` keeps the file
# it was first reached from, to show the way in a fault.
file(GLOB_RECURSE command_files ${_src}/commands/*.cc ${_src}/commands/*.h)
set(_queue "")
foreach(f IN LISTS command_files)
  file(RELATIVE_PATH rel ${_src} ${f})
  list(APPEND _queue "${rel}")
  set(_seen_${rel} 1)
endforeach()
set(_reaching "")
while(_queue)
  list(POP_FRONT _queue rel)
  _zolva_names_generated_angled(${_src}/${rel} angled)
  if(angled AND rel MATCHES "[.]h$")
    list(APPEND _reaching "${rel}")
  endif()
  _zolva_quoted_includes(${_src}/${rel} incs)
  foreach(inc IN LISTS incs)
    if(inc MATCHES "${_generated}" OR inc MATCHES "[.]pb[.]h$" OR (GEN AND EXISTS ${GEN}/${inc}))
      if(rel MATCHES "[.]h$")
        list(APPEND _reaching "${rel}")
      endif()
    elseif(EXISTS ${_src}/${inc} AND NOT DEFINED _seen_${inc})
      set(_seen_${inc} 1)
      set(_via_${inc} "${rel}")
      list(APPEND _queue "${inc}")
    endif()
  endforeach()
endwhile()
list(REMOVE_DUPLICATES _reaching)

file(STRINGS ${ROOT}/cmake/layers_pending.txt _pending REGEX "^[^#]")
foreach(h IN LISTS _reaching)
  if(NOT h IN_LIST _pending)
    set(way "${h}")
    set(at "${h}")
    while(DEFINED _via_${at})
      set(at "${_via_${at}}")
      string(PREPEND way "${at} > ")
    endwhile()
    list(APPEND _faults "${way}: names generated code (a header commands reach names none)")
  endif()
endforeach()
foreach(h IN LISTS _pending)
  if(NOT h IN_LIST _reaching)
    list(APPEND _faults "cmake/layers_pending.txt: ${h} no longer names generated code for the commands: take it off")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " text)
  message(FATAL_ERROR "include lines that break the layers:\n  ${text}")
endif()
message(STATUS "layers: include lines as drawn")
