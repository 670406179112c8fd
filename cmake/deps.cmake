# The libraries every area may link. All come from Debian packages
# (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(yaml-cpp REQUIRED)
# protobuf::libprotobuf is ours when both forms are installed, so that the
# executables that link gRPC statically (static_grpc.cmake) take protobuf's
# archive too; FindProtobuf keeps a target that already exists.
option(ZOLVA_STATIC_GRPC "link the zolva executable against static gRPC, abseil, RE2 and protobuf" ON)
find_library(ZOLVA_PROTOBUF_SHARED NAMES libprotobuf.so)
find_library(ZOLVA_PROTOBUF_STATIC NAMES libprotobuf.a)
if(ZOLVA_STATIC_GRPC AND ZOLVA_PROTOBUF_SHARED AND ZOLVA_PROTOBUF_STATIC)
  add_library(protobuf::libprotobuf INTERFACE IMPORTED)
  set(_zolva_static_on "$<BOOL:$<TARGET_PROPERTY:ZOLVA_STATIC_GRPC>>")
  set_property(TARGET protobuf::libprotobuf PROPERTY INTERFACE_LINK_LIBRARIES
    "$<$<NOT:${_zolva_static_on}>:${ZOLVA_PROTOBUF_SHARED}>"
    "$<${_zolva_static_on}:${ZOLVA_PROTOBUF_STATIC}>"
    "$<${_zolva_static_on}:-lz>"
    Threads::Threads)
endif()
find_package(Protobuf REQUIRED)
# The same switch gives the zolva executable libcurl loaded on first use
# (src/lazycurl), so that commands making no HTTP request do not load libcurl
# and the ~28 libraries behind it; FindCURL keeps this target too.
find_library(ZOLVA_CURL_SHARED NAMES libcurl.so)
if(ZOLVA_STATIC_GRPC AND ZOLVA_CURL_SHARED AND NOT ZOLVA_SANITIZE)
  add_library(CURL::libcurl INTERFACE IMPORTED)
  set(_zolva_static_on "$<BOOL:$<TARGET_PROPERTY:ZOLVA_STATIC_GRPC>>")
  set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES
    "$<$<NOT:${_zolva_static_on}>:${ZOLVA_CURL_SHARED}>"
    "$<${_zolva_static_on}:zolva_lazycurl>")
endif()
find_package(CURL REQUIRED)
find_package(gRPC CONFIG QUIET)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)
pkg_check_modules(PUGIXML QUIET IMPORTED_TARGET pugixml)
pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
find_library(CMARK_GFM_LIB cmark-gfm REQUIRED)
find_library(CMARK_GFM_EXT_LIB cmark-gfm-extensions REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(PROTOC protoc REQUIRED)

# The common Google API protos (google/api, google/rpc, google/type), fetched
# pinned by scripts/deps.sh into a cache outside the tree.
if(NOT GOOGLE_PROTO_FILES_DIR)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/deps.sh --print-proto-root
    OUTPUT_VARIABLE GOOGLE_PROTO_FILES_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(GOOGLE_PROTO_FILES_DIR "${GOOGLE_PROTO_FILES_DIR}" CACHE PATH "google-proto-files include root")
include(static_grpc)
