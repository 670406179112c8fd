// The one way yaml-cpp loads YAML a user or a repository can choose. yaml-cpp
// shares an aliased node instead of copying it, so a few hundred bytes of
// nested aliases load small and blow up only in whoever walks the tree
// (a copy, an emitter, a decoder): billions of nodes. The load here walks
// the tree once as such a reader would, aliases expanded, and refuses a
// document whose walk passes the node or byte budget or nests too deep, with
// an error naming the file, before any caller sees it. yaml-cpp's
// exceptions stop here too.
#pragma once

#include <cstddef>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "base/result.h"

namespace zolva::yamlcpp {

struct Limits {
  // Nodes a full walk may visit, aliases expanded: at most this many, and
  // at most `expansion` times the text's bytes (but never fewer than
  // kMinNodes), so a small file cannot stand for a big one. The scalar
  // bytes the walk meets are held to `expansion` times the text's bytes
  // (at least kMinScalarBytes) the same way.
  size_t maxNodes = 1000000;
  size_t expansion = 10;
  int maxDepth = 1000;
};

inline constexpr size_t kMinNodes = 10000;
inline constexpr size_t kMinScalarBytes = size_t{1} << 20;

// Loads one document. `source` names it in errors (a path).
Result<YAML::Node> Load(std::string_view text, std::string_view source, Limits limits = {});

}  // namespace zolva::yamlcpp
