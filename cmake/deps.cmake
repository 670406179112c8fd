# The libraries every area may link. All come from Debian packages
# (scripts/deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# zolva_switch_link(<target> <shared items> <static items>): sets an imported
# target's link list so that a consumer with the property ZOLVA_STATIC_GRPC
# (the zolva executable, static_grpc.cmake) links the static items and every
# other consumer (the tests, which link faster against shared objects) the
# shared ones.
function(zolva_switch_link target shared static)
  set(on "$<BOOL:$<TARGET_PROPERTY:ZOLVA_STATIC_GRPC>>")
  set(items)
  foreach(s IN LISTS shared)
    list(APPEND items "$<$<NOT:${on}>:${s}>")
  endforeach()
  foreach(s IN LISTS static)
    list(APPEND items "$<${on}:${s}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${items}")
endfunction()

option(ZOLVA_STATIC_GRPC "link the zolva executable against static gRPC, abseil, RE2, protobuf and the other archives Debian ships" ON)

# zolva_switched_library(<target> <name>): defines the imported target a
# find module or package file would (they keep a target that exists) as one
# that switches between lib<name>.so and lib<name>.a, or switches a target
# pkg-config already made. Without both forms it changes nothing and the
# package's own target stands.
function(zolva_switched_library target name)
  find_library(ZOLVA_SHARED_${name} NAMES lib${name}.so)
  find_library(ZOLVA_ARCHIVE_${name} NAMES lib${name}.a)
  if(NOT ZOLVA_STATIC_GRPC OR NOT ZOLVA_SHARED_${name} OR NOT ZOLVA_ARCHIVE_${name})
    return()
  endif()
  if(NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED)
  endif()
  zolva_switch_link(${target} "${ZOLVA_SHARED_${name}}" "${ZOLVA_ARCHIVE_${name}};${ARGN}")
endfunction()

# Loaded as shared objects, these were most of what a command still spent in
# the dynamic loader; linked in, the executable loads only the C library.
zolva_switched_library(OpenSSL::Crypto crypto Threads::Threads ${CMAKE_DL_LIBS})
zolva_switched_library(OpenSSL::SSL ssl OpenSSL::Crypto)
zolva_switched_library(ZLIB::ZLIB z)
zolva_switched_library(yaml-cpp yaml-cpp)
# Debian ships fmt as a shared object only; the executable links the
# archive src/fmtarchive/ builds from fmt's own installed header instead.
find_library(ZOLVA_SHARED_fmt NAMES libfmt.so)
if(ZOLVA_STATIC_GRPC AND ZOLVA_SHARED_fmt AND EXISTS /usr/include/fmt/format-inl.h)
  add_library(fmt::fmt INTERFACE IMPORTED)
  zolva_switch_link(fmt::fmt "${ZOLVA_SHARED_fmt}" zolva_fmt)
  add_library(fmt::fmt-header-only INTERFACE IMPORTED)
  set_property(TARGET fmt::fmt-header-only PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  set(ZOLVA_FMT_ARCHIVE ON)
endif()
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
zolva_switched_library(SQLite::SQLite3 sqlite3 Threads::Threads ${CMAKE_DL_LIBS} m)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
# The same for libarchive (src/lazyarchive): entries are handed out only
# after archive_read_new succeeded, so the entry calls need no guard.
find_library(ZOLVA_ARCHIVE_SHARED NAMES libarchive.so)
if(ZOLVA_STATIC_GRPC AND ZOLVA_ARCHIVE_SHARED AND NOT ZOLVA_SANITIZE)
  add_library(LibArchive::LibArchive INTERFACE IMPORTED)
  zolva_switch_link(LibArchive::LibArchive "${ZOLVA_ARCHIVE_SHARED}" zolva_lazyarchive)
endif()
find_package(LibArchive REQUIRED)
find_package(yaml-cpp REQUIRED)
# protobuf::libprotobuf is ours when both forms are installed, so that the
# executables that link gRPC statically (static_grpc.cmake) take protobuf's
# archive too; FindProtobuf keeps a target that already exists.
find_library(ZOLVA_PROTOBUF_SHARED NAMES libprotobuf.so)
find_library(ZOLVA_PROTOBUF_STATIC NAMES libprotobuf.a)
if(ZOLVA_STATIC_GRPC AND ZOLVA_PROTOBUF_SHARED AND ZOLVA_PROTOBUF_STATIC)
  add_library(protobuf::libprotobuf INTERFACE IMPORTED)
  zolva_switch_link(protobuf::libprotobuf "${ZOLVA_PROTOBUF_SHARED};Threads::Threads"
    "${ZOLVA_PROTOBUF_STATIC};ZLIB::ZLIB;Threads::Threads")
endif()
find_package(Protobuf REQUIRED)
# The same switch gives the zolva executable libcurl loaded on first use
# (src/lazycurl), so that commands making no HTTP request do not load libcurl
# and the ~28 libraries behind it; FindCURL keeps this target too.
find_library(ZOLVA_CURL_SHARED NAMES libcurl.so)
if(ZOLVA_STATIC_GRPC AND ZOLVA_CURL_SHARED AND NOT ZOLVA_SANITIZE)
  add_library(CURL::libcurl INTERFACE IMPORTED)
  zolva_switch_link(CURL::libcurl "${ZOLVA_CURL_SHARED}" zolva_lazycurl)
endif()
find_package(CURL REQUIRED)
find_package(gRPC CONFIG QUIET)
pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
# libyaml, under the YAML writer of base/, goes in as its archive.
zolva_switched_library(PkgConfig::YAML yaml)
include(fyaml)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# ICU: the root collation order the skill lock files' folder hash sorts by.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(LIBGIT2 REQUIRED IMPORTED_TARGET libgit2)
# The zolva executable takes libgit2 loaded on first use (src/lazygit2): only
# image builds read a checkout, and libgit2 brought sixteen libraries into
# every start. The soname is the name the development link points to.
find_library(ZOLVA_LIBGIT2_SHARED NAMES libgit2.so)
if(ZOLVA_STATIC_GRPC AND ZOLVA_LIBGIT2_SHARED AND NOT ZOLVA_SANITIZE AND IS_SYMLINK "${ZOLVA_LIBGIT2_SHARED}")
  file(READ_SYMLINK "${ZOLVA_LIBGIT2_SHARED}" _git2_soname)
  get_filename_component(ZOLVA_LIBGIT2_SONAME "${_git2_soname}" NAME)
  get_target_property(_git2_links PkgConfig::LIBGIT2 INTERFACE_LINK_LIBRARIES)
  zolva_switch_link(PkgConfig::LIBGIT2 "${_git2_links}" zolva_lazygit2)
endif()
pkg_check_modules(PUGIXML QUIET IMPORTED_TARGET pugixml)
pkg_check_modules(HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
find_library(CMARK_GFM_LIB cmark-gfm REQUIRED)
find_library(CMARK_GFM_EXT_LIB cmark-gfm-extensions REQUIRED)
# The help's Markdown renderer; the executable takes the archive.
add_library(CmarkGFM::cmark INTERFACE IMPORTED)
set_target_properties(CmarkGFM::cmark PROPERTIES INTERFACE_LINK_LIBRARIES "${CMARK_GFM_LIB}")
zolva_switched_library(CmarkGFM::cmark cmark-gfm)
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
