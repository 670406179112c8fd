# zolva_proto_library(<target>
#     PROTOS <files relative to ROOT>...
#     [ROOT <include root>]          default: ${CMAKE_SOURCE_DIR}/proto
#     [DEPS <other proto targets>...]
#     [GRPC])                         also generate service stubs
#
# Generates C++ into ${ZOLVA_PROTO_GEN_DIR} at build time and builds a static
# library. Every proto library is recorded in the global property
# ZOLVA_PROTO_LIBS: binaries that look messages up by name link them all with
# zolva_link_protos(<target>), whole-archive, so no descriptor is dropped.
set(ZOLVA_PROTO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${ZOLVA_PROTO_GEN_DIR})

function(zolva_proto_library target)
  cmake_parse_arguments(P "GRPC" "ROOT" "PROTOS;DEPS" ${ARGN})
  if(NOT P_ROOT)
    set(P_ROOT ${CMAKE_SOURCE_DIR}/proto)
  endif()
  set(srcs)
  foreach(rel ${P_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(outs ${ZOLVA_PROTO_GEN_DIR}/${stem}.pb.cc ${ZOLVA_PROTO_GEN_DIR}/${stem}.pb.h)
    set(plugin_args)
    if(P_GRPC)
      list(APPEND outs ${ZOLVA_PROTO_GEN_DIR}/${stem}.grpc.pb.cc ${ZOLVA_PROTO_GEN_DIR}/${stem}.grpc.pb.h)
      set(plugin_args --grpc_out=${ZOLVA_PROTO_GEN_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${PROTOC}
        -I${CMAKE_SOURCE_DIR}/proto -I${GOOGLE_PROTO_FILES_DIR} -I${Protobuf_INCLUDE_DIRS}
        --cpp_out=${ZOLVA_PROTO_GEN_DIR} ${plugin_args}
        ${P_ROOT}/${rel}
      DEPENDS ${P_ROOT}/${rel} ${PROTOC}
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${outs})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${ZOLVA_PROTO_GEN_DIR})
  target_compile_options(${target} PRIVATE -w)
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf ${P_DEPS})
  if(P_GRPC)
    target_link_libraries(${target} PUBLIC PkgConfig::GRPCPP)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZOLVA_PROTO_LIBS ${target})
endfunction()

# Links every proto library whole-archive into <target>. Call it at the end of
# the configure step's users (the list is complete only after all areas ran),
# so it is deferred to the end of the top-level directory.
function(zolva_link_protos target)
  # Deferred arguments are expanded when the call runs, so bake the name in now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _zolva_link_protos_now \"${target}\")")
endfunction()
function(_zolva_link_protos_now target)
  get_property(libs GLOBAL PROPERTY ZOLVA_PROTO_LIBS)
  # Raw linker flags: the same archives also arrive as ordinary transitive
  # dependencies, which CMake's link features would refuse to mix with.
  foreach(lib ${libs})
    target_link_options(${target} PRIVATE "LINKER:--whole-archive" "$<TARGET_FILE:${lib}>" "LINKER:--no-whole-archive")
    add_dependencies(${target} ${lib})
  endforeach()
  if(libs)
    target_link_libraries(${target} PRIVATE ${libs} protobuf::libprotobuf PkgConfig::GRPCPP)
  endif()
endfunction()
