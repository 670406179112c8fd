// nlohmann's JSON as the project includes it (never <nlohmann/json.hpp>
// itself): the heavy classes behind parsing and dumping, for both document
// types, are declared explicitly instantiated, so that a unit using them
// neither instantiates nor optimises their members again. base/json.cc
// holds the one copy; every user links zolva_base.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The specializations, one list for the declarations here and the
// definitions in base/json.cc. Kept on #define lines: the unity grouping
// (cmake/unity_groups.py) reads no preprocessor lines, so it takes none of
// these for a class this header declares.
#define ZOLVA_JSON_INPUT_STRING nlohmann::detail::iterator_input_adapter<std::string::const_iterator>
// Character pointers, string literals and std::string_view.
#define ZOLVA_JSON_INPUT_CHARS nlohmann::detail::iterator_input_adapter<const char*>
#define ZOLVA_JSON_READERS_OF(X, J, INPUT) X(nlohmann::detail::lexer<J, INPUT>) X(nlohmann::detail::parser<J, INPUT>)
#define ZOLVA_JSON_HELPERS_OF(X, J)                          \
  X(nlohmann::detail::serializer<J>)                         \
  X(nlohmann::detail::json_sax_dom_parser<J>)                \
  X(nlohmann::detail::json_sax_dom_callback_parser<J>)       \
  ZOLVA_JSON_READERS_OF(X, J, ZOLVA_JSON_INPUT_STRING)       \
  ZOLVA_JSON_READERS_OF(X, J, ZOLVA_JSON_INPUT_CHARS)
#define ZOLVA_JSON_INSTANTIATIONS(X)                         \
  X(nlohmann::basic_json<>)                                  \
  X(nlohmann::basic_json<nlohmann::ordered_map>)             \
  ZOLVA_JSON_HELPERS_OF(X, nlohmann::json)                   \
  ZOLVA_JSON_HELPERS_OF(X, nlohmann::ordered_json)

#define ZOLVA_JSON_EXTERN(...) extern template class __VA_ARGS__;
ZOLVA_JSON_INSTANTIATIONS(ZOLVA_JSON_EXTERN)
#undef ZOLVA_JSON_EXTERN
