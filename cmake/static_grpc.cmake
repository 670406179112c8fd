# zolva itself links gRPC, abseil, c-ares, upb and RE2 from their static
# archives: loaded as ~50 shared objects they were most of a command's
# start-up time. Tests keep the shared forms, which link faster. A target
# opts in with the property ZOLVA_STATIC_GRPC; the switch below turns it off
# for machines without the archives.

function(_zolva_static_archives out)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs grpc++
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(names)
  foreach(f IN LISTS flags)
    if(f MATCHES "^-l(grpc\\+\\+|grpc|gpr|upb|address_sorting|cares|re2|absl_[a-z0-9_]+)$")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # pkg-config lists a library once per dependent; keeping the last mention
  # of each keeps every archive after the ones that need it.
  list(REVERSE names)
  list(REMOVE_DUPLICATES names)
  list(REVERSE names)
  set(paths)
  foreach(n IN LISTS names)
    string(MAKE_C_IDENTIFIER "${n}" id)
    find_library(ZOLVA_STATIC_${id} NAMES lib${n}.a NO_CACHE)
    if(NOT ZOLVA_STATIC_${id})
      message(STATUS "static lib${n}.a not found: zolva links gRPC shared")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND paths ${ZOLVA_STATIC_${id}})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()

# Rewrites an imported target's link list so that a consumer with the
# property set gets `static_items` and every other consumer the original list.
function(_zolva_switch_link target static_items)
  get_target_property(shared ${target} INTERFACE_LINK_LIBRARIES)
  set(on "$<BOOL:$<TARGET_PROPERTY:ZOLVA_STATIC_GRPC>>")
  set(items)
  foreach(s IN LISTS shared)
    list(APPEND items "$<$<NOT:${on}>:${s}>")
  endforeach()
  foreach(s IN LISTS static_items)
    list(APPEND items "$<${on}:${s}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${items}")
endfunction()

if(ZOLVA_STATIC_GRPC)
  _zolva_static_archives(_zolva_grpc_archives)
  if(_zolva_grpc_archives)
    # Plain -l flags: CMake drops a repeated library path, and these must
    # follow the archives that need them.
    set(_zolva_grpc_system -lssl -lcrypto -lz Threads::Threads ${CMAKE_DL_LIBS} rt atomic)
    _zolva_switch_link(PkgConfig::GRPCPP "${_zolva_grpc_archives};${_zolva_grpc_system}")
    # Our own RE2 users link the same archive, wherever they sit in the line.
    list(FILTER _zolva_grpc_archives INCLUDE REGEX "/libre2\\.a$")
    _zolva_switch_link(PkgConfig::RE2 "${_zolva_grpc_archives}")
  else()
    set(ZOLVA_STATIC_GRPC OFF)
  endif()
endif()

# Marks an executable as one that links the static archives and starts
# lean: libcurl loaded on first use (deps.cmake), the C++ runtime linked in
# (libstdc++ and libgcc_s were two more libraries to load and relocate), and
# no position-independent executable (tens of thousands of relocations fewer
# at each start, and fewer dirty pages). Sanitized builds keep the plain link.
function(zolva_link_static_grpc target)
  if(ZOLVA_STATIC_GRPC)
    set_property(TARGET ${target} PROPERTY ZOLVA_STATIC_GRPC ON)
    if(NOT ZOLVA_SANITIZE)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie)
    endif()
  endif()
endfunction()
