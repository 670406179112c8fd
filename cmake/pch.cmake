# Precompiled headers: the standard library, fmt, JSON, protobuf and gRPC
# (and GoogleTest for the tests) parsed once per build instead of once per
# translation unit. Each set is built by a holder target of its own and
# reused by the targets that take it (REUSE_FROM), so there is one .gch per
# set. A unit whose flags differ from the holder's falls back to reading the
# headers (GCC checks that itself), so a mismatch costs time, never
# correctness.
#
#   zolva_use_pch(<target> <set>)
#     platform: std, fmt, JSON, protobuf, gRPC (facade and platform sources)
#     fakes:    the platform set at the test code's flags (ZOLVA_TEST_OPTIONS:
#               the fakes, the support libraries, the probes)
#     test:     fakes + GoogleTest and gMock (the test executables)
#     gen:      what protoc's C++ includes, at the generated code's flags
#               (ZOLVA_PROTO_OPTIONS); gen_grpc adds what the gRPC stubs do
#     program:  the standard headers nearly every source includes, and fmt,
#               for the other program sources and the benchmarks; commands:
#               the same at the command files' flags (ZOLVA_COMMAND_OPTIONS).
#               Light on purpose: JSON in it cost the units that do not use it
#               more than it saved, and <iostream> would give every unit a
#               static initialiser that each start runs.
#
# -DZOLVA_PCH=OFF turns them off (a build that checks every unit includes
# what it uses).
option(ZOLVA_PCH "reuse precompiled headers for the heavy third-party headers" ON)

set(_zolva_pch_std
  <algorithm> <any> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <filesystem>
  <functional> <iomanip> <iostream> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <tuple> <unordered_map> <unordered_set> <utility> <variant> <vector>)
# JSON as the project includes it (src/base/json.h), so that every unit the
# sets serve sees its explicit instantiation declarations. Named relative to
# src/, which the holders take: an absolute path would put the checkout's
# folder in the text of each set and cost the checkouts their shared cache.
set(_zolva_pch_third <fmt/format.h> [["base/json.h"]])
# The headers nearly every program source includes anyway: a unit that
# sees them through the .gch sees little it would not have seen (a wider set
# gave `quoted(s)` std::quoted by argument-dependent lookup).
set(_zolva_pch_program
  <chrono> <cstdint> <cstring> <functional> <map> <memory> <optional> <string> <string_view> <tuple>
  <unordered_map> <utility> <variant> <vector> <fmt/format.h>)
set(_zolva_pch_grpc
  <google/protobuf/message.h> <google/protobuf/timestamp.pb.h> <google/protobuf/util/json_util.h>
  <grpcpp/grpcpp.h> <grpcpp/impl/codegen/proto_utils.h>)
set(_zolva_pch_gtest <gmock/gmock.h> <gtest/gtest.h>)
# A generated file is small beside the protobuf and gRPC headers it reads.
set(_zolva_pch_gen
  <algorithm> <functional> <limits> <string>
  <google/protobuf/arena.h> <google/protobuf/descriptor.h> <google/protobuf/extension_set.h>
  <google/protobuf/generated_message_reflection.h> <google/protobuf/generated_message_util.h>
  <google/protobuf/io/coded_stream.h> <google/protobuf/message.h> <google/protobuf/reflection_ops.h>
  <google/protobuf/repeated_field.h> <google/protobuf/wire_format.h>
  <google/protobuf/any.pb.h> <google/protobuf/descriptor.pb.h> <google/protobuf/duration.pb.h>
  <google/protobuf/empty.pb.h> <google/protobuf/field_mask.pb.h> <google/protobuf/struct.pb.h>
  <google/protobuf/timestamp.pb.h>)
set(_zolva_pch_gen_grpc
  <grpcpp/completion_queue.h> <grpcpp/generic/async_generic_service.h> <grpcpp/impl/channel_interface.h>
  <grpcpp/impl/client_unary_call.h> <grpcpp/impl/codegen/proto_utils.h>
  <grpcpp/impl/codegen/server_callback_handlers.h> <grpcpp/impl/rpc_method.h> <grpcpp/impl/rpc_service_method.h>
  <grpcpp/impl/service_type.h> <grpcpp/server_context.h> <grpcpp/support/async_stream.h>
  <grpcpp/support/async_unary_call.h> <grpcpp/support/client_callback.h> <grpcpp/support/message_allocator.h>
  <grpcpp/support/method_handler.h> <grpcpp/support/server_callback.h> <grpcpp/support/stub_options.h>
  <grpcpp/support/sync_stream.h>)

set(_zolva_pch_anchor ${CMAKE_BINARY_DIR}/zolva_pch_anchor.cc)
# Written only when its text changes: a fresh time stamp on every configure
# would rebuild each set and every unit that takes one.
file(CONFIGURE OUTPUT ${_zolva_pch_anchor} CONTENT "// The holder of a precompiled header set; compiles to nothing.\n")

# The holders link what their consumers link, so that the flags and
# definitions the headers see are the consumers' own.
# GCC takes a .gch only where the macros its headers test are defined alike:
# -pthread (_REENTRANT) and the two definitions the packages' pkg-config
# files hand most units (NOMINMAX, UTF8PROC_EXPORTS; neither changes a thing
# on Linux) go to the holders and to every consumer.
set(_zolva_pch_alike_options -pthread)
set(_zolva_pch_alike_definitions NOMINMAX UTF8PROC_EXPORTS)
# A set for test code also takes the tests' own options, as its consumers do
# (GCC refuses a .gch made at another optimisation level).
function(_zolva_pch_holder name)
  cmake_parse_arguments(H "" "" "OPTIONS" ${ARGN})
  add_library(zolva_pch_${name} OBJECT ${_zolva_pch_anchor})
  target_link_libraries(zolva_pch_${name} PRIVATE ${H_UNPARSED_ARGUMENTS})
  target_compile_options(zolva_pch_${name} PRIVATE ${_zolva_pch_alike_options} ${H_OPTIONS})
  target_compile_definitions(zolva_pch_${name} PRIVATE ${_zolva_pch_alike_definitions})
endfunction()

if(ZOLVA_PCH)
  _zolva_pch_holder(platform Threads::Threads fmt::fmt nlohmann_json::nlohmann_json protobuf::libprotobuf
    PkgConfig::GRPCPP)
  target_precompile_headers(zolva_pch_platform PRIVATE ${_zolva_pch_std} ${_zolva_pch_third} ${_zolva_pch_grpc})
  _zolva_pch_holder(fakes Threads::Threads fmt::fmt nlohmann_json::nlohmann_json protobuf::libprotobuf
    PkgConfig::GRPCPP OPTIONS ${ZOLVA_TEST_OPTIONS})
  target_precompile_headers(zolva_pch_fakes PRIVATE ${_zolva_pch_std} ${_zolva_pch_third} ${_zolva_pch_grpc})
  _zolva_pch_holder(test Threads::Threads fmt::fmt nlohmann_json::nlohmann_json protobuf::libprotobuf
    PkgConfig::GRPCPP GTest::gmock GTest::gtest OPTIONS ${ZOLVA_TEST_OPTIONS})
  target_precompile_headers(zolva_pch_test PRIVATE ${_zolva_pch_std} ${_zolva_pch_third} ${_zolva_pch_grpc}
    ${_zolva_pch_gtest})
  foreach(set platform fakes test)
    target_include_directories(zolva_pch_${set} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  endforeach()
  _zolva_pch_holder(program Threads::Threads fmt::fmt)
  target_precompile_headers(zolva_pch_program PRIVATE ${_zolva_pch_program})
  _zolva_pch_holder(commands Threads::Threads fmt::fmt OPTIONS ${ZOLVA_COMMAND_OPTIONS})
  target_precompile_headers(zolva_pch_commands PRIVATE ${_zolva_pch_program})
  _zolva_pch_holder(gen protobuf::libprotobuf OPTIONS ${ZOLVA_PROTO_OPTIONS})
  target_precompile_headers(zolva_pch_gen PRIVATE ${_zolva_pch_gen})
  _zolva_pch_holder(gen_grpc protobuf::libprotobuf PkgConfig::GRPCPP OPTIONS ${ZOLVA_PROTO_OPTIONS})
  target_precompile_headers(zolva_pch_gen_grpc PRIVATE ${_zolva_pch_gen} ${_zolva_pch_gen_grpc})
endif()

function(zolva_use_pch target set)
  if(ZOLVA_PCH)
    target_precompile_headers(${target} REUSE_FROM zolva_pch_${set})
    target_compile_options(${target} PRIVATE ${_zolva_pch_alike_options})
    target_compile_definitions(${target} PRIVATE ${_zolva_pch_alike_definitions})
  endif()
endfunction()

# zolva_use_pch_below(<dir> <set> [EXCEPT <targets>...]): every C++ library
# and executable defined in <dir> and the folders below it that has no
# precompiled header yet takes <set>.
function(zolva_use_pch_below dir set)
  cmake_parse_arguments(P "" "" "EXCEPT" ${ARGN})
  if(NOT ZOLVA_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$" OR t IN_LIST P_EXCEPT)
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${t} SOURCES)
    if(own OR reused OR NOT sources MATCHES "[.]cc(;|$)")
      continue()
    endif()
    zolva_use_pch(${t} ${set})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  # The fuzz targets build with flags of their own.
  list(FILTER subdirs EXCLUDE REGEX "/fuzz$")
  foreach(d IN LISTS subdirs)
    zolva_use_pch_below(${d} ${set} EXCEPT ${P_EXCEPT})
  endforeach()
endfunction()
