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

if(ZOLVA_STATIC_GRPC)
  _zolva_static_archives(_zolva_grpc_archives)
  if(_zolva_grpc_archives)
    # Plain -l flags: CMake drops a repeated library path, and these must
    # follow the archives that need them (their archives where Debian has one).
    set(_zolva_grpc_system)
    foreach(n ssl crypto z)
      if(ZOLVA_ARCHIVE_${n})
        list(APPEND _zolva_grpc_system -l:lib${n}.a)
      else()
        list(APPEND _zolva_grpc_system -l${n})
      endif()
    endforeach()
    list(APPEND _zolva_grpc_system Threads::Threads ${CMAKE_DL_LIBS} rt atomic)
    get_target_property(_zolva_shared PkgConfig::GRPCPP INTERFACE_LINK_LIBRARIES)
    zolva_switch_link(PkgConfig::GRPCPP "${_zolva_shared}" "${_zolva_grpc_archives};${_zolva_grpc_system}")
    # Our own RE2 users link the same archive, wherever they sit in the line.
    list(FILTER _zolva_grpc_archives INCLUDE REGEX "/libre2\\.a$")
    get_target_property(_zolva_shared PkgConfig::RE2 INTERFACE_LINK_LIBRARIES)
    zolva_switch_link(PkgConfig::RE2 "${_zolva_shared}" "${_zolva_grpc_archives}")
    # utf8proc's pkg-config target names its shared object alone.
    find_library(ZOLVA_ARCHIVE_utf8proc NAMES libutf8proc.a)
    if(ZOLVA_ARCHIVE_utf8proc)
      get_target_property(_zolva_shared PkgConfig::UTF8PROC INTERFACE_LINK_LIBRARIES)
      zolva_switch_link(PkgConfig::UTF8PROC "${_zolva_shared}" "${ZOLVA_ARCHIVE_utf8proc}")
    endif()
    # ICU's archives (its data included) rather than three more shared objects to load.
    find_library(ZOLVA_ARCHIVE_icui18n NAMES libicui18n.a)
    find_library(ZOLVA_ARCHIVE_icuuc NAMES libicuuc.a)
    find_library(ZOLVA_ARCHIVE_icudata NAMES libicudata.a)
    if(ZOLVA_ARCHIVE_icui18n AND ZOLVA_ARCHIVE_icuuc AND ZOLVA_ARCHIVE_icudata)
      get_target_property(_zolva_shared PkgConfig::ICU INTERFACE_LINK_LIBRARIES)
      zolva_switch_link(PkgConfig::ICU "${_zolva_shared}"
        "${ZOLVA_ARCHIVE_icui18n};${ZOLVA_ARCHIVE_icuuc};${ZOLVA_ARCHIVE_icudata};${CMAKE_DL_LIBS};Threads::Threads")
    endif()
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
      zolva_link_for_start(${target})
    endif()
  endif()
endfunction()

# The functions a start runs (cmake/startup.order, made from a profile by
# cmake/startup_order.sh) go first and together, so that a start touches
# few pages of the program; what nothing reaches is dropped. lld orders by
# symbol, in archives without a section per function too; without it the
# sections are only collected.
set(ZOLVA_STARTUP_ORDER ${CMAKE_SOURCE_DIR}/cmake/startup.order)
function(zolva_link_for_start target)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(ZOLVA_LLD)
    target_link_options(${target} PRIVATE -Wl,--symbol-ordering-file=${ZOLVA_STARTUP_ORDER}
                        -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZOLVA_STARTUP_ORDER})
  endif()
endfunction()
