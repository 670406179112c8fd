# zolva_proto_library(<target>
#     PROTOS <files relative to ROOT>...
#     [ROOT <include root>]          default: ${CMAKE_SOURCE_DIR}/proto
#     [DEPS <other proto targets>...]
#     [GRPC])                         also generate service stubs
#
# Generates C++ into ${ZOLVA_PROTO_GEN_DIR} at build time and builds a static
# library. A file's path relative to ROOT is its one import path, and the
# generated files keep it (zolvane/platform/iam/v1/role.platform.proto gives
# gen/zolvane/platform/iam/v1/role.platform.pb.h).
#
# <target> links its archive whole-archive into every binary that uses it,
# so the descriptors of what a binary links are always registered. Every
# proto library is also recorded in the global property ZOLVA_PROTO_LIBS:
# binaries that look services or messages up by name (help, status details,
# the fake platform) link them all with zolva_link_protos(<target>).
set(ZOLVA_PROTO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ZOLVA_PROTO_GEN_DIR})

# Include roots, most specific first: a ROOT of its own, our tree, the
# Google API protos, protobuf's well-known types.
set(ZOLVA_PROTO_IMPORT_ROOTS
  ${CMAKE_SOURCE_DIR}/proto ${GOOGLE_PROTO_FILES_DIR} ${Protobuf_INCLUDE_DIRS})

function(zolva_proto_library target)
  cmake_parse_arguments(P "GRPC" "ROOT" "PROTOS;DEPS" ${ARGN})
  if(NOT P_ROOT)
    set(P_ROOT ${CMAKE_SOURCE_DIR}/proto)
  endif()
  set(roots ${P_ROOT} ${ZOLVA_PROTO_IMPORT_ROOTS})
  list(REMOVE_DUPLICATES roots)
  set(include_args)
  foreach(r ${roots})
    list(APPEND include_args -I${r})
  endforeach()

  set(srcs)
  foreach(rel ${P_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${ZOLVA_PROTO_GEN_DIR}/${stem}.pb.cc ${ZOLVA_PROTO_GEN_DIR}/${stem}.pb.h)
    set(plugin_args)
    if(P_GRPC)
      # protoc's depfile names the outputs sorted, and Ninja wants the first
      # output first: the .grpc files sort before the .pb ones.
      list(PREPEND outs ${ZOLVA_PROTO_GEN_DIR}/${stem}.grpc.pb.cc ${ZOLVA_PROTO_GEN_DIR}/${stem}.grpc.pb.h)
      set(plugin_args --grpc_out=${ZOLVA_PROTO_GEN_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    # The depfile names every imported file, so editing an import
    # regenerates its importers.
    set(depfile ${ZOLVA_PROTO_GEN_DIR}/${stem}.pb.d)
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${PROTOC} ${include_args}
        --cpp_out=${ZOLVA_PROTO_GEN_DIR} ${plugin_args}
        --dependency_out=${depfile}
        ${P_ROOT}/${rel}
      DEPENDS ${P_ROOT}/${rel} ${PROTOC}
      DEPFILE ${depfile}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${outs})
  endforeach()

  # The archive holds the generated code; <target> itself is an interface
  # that links the archive whole wherever it is used, so no descriptor is
  # ever dropped and every user links it the same way.
  set(archive ${target}_archive)
  add_library(${archive} STATIC ${srcs})
  target_include_directories(${archive} SYSTEM PUBLIC ${ZOLVA_PROTO_GEN_DIR})
  # Generated code: no warnings of ours, and no debug info (it is large and
  # nobody steps through it), which keeps the proto tree quick to build.
  target_compile_options(${archive} PRIVATE -w -g0)
  target_link_libraries(${archive} PUBLIC protobuf::libprotobuf ${P_DEPS})
  if(P_GRPC)
    target_link_libraries(${archive} PUBLIC PkgConfig::GRPCPP)
  endif()
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${archive}>")
  set_property(GLOBAL APPEND PROPERTY ZOLVA_PROTO_LIBS ${target})
endfunction()

# Links every proto library into <target>. The list is complete
# only after every area has been configured, so the link is deferred to the
# end of the top-level directory.
function(zolva_link_protos target)
  # A deferred call evaluates its arguments only when it runs, so the target
  # name is spliced in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _zolva_link_protos_now [[${target}]])")
endfunction()
function(_zolva_link_protos_now target)
  get_property(libs GLOBAL PROPERTY ZOLVA_PROTO_LIBS)
  foreach(lib ${libs})
    target_link_libraries(${target} PRIVATE ${lib})
  endforeach()
endfunction()
