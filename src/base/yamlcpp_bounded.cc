#include "base/yamlcpp_bounded.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zolva::yamlcpp {

namespace {

Error refused(std::string_view source, std::string_view why) {
  if (source.empty()) return Errorf("yaml: {}", why);
  return Errorf("parsing {}: {}", source, why);
}

// The walk a reader that copies the tree would make, with an explicit
// stack so that depth costs no recursion; it stops at the first budget
// passed. An alias to its own enclosing node (a cycle) ends at the depth
// limit.
Status walk(const YAML::Node& root, size_t textBytes, std::string_view source, const Limits& limits) {
  const size_t nodeBudget = std::min(limits.maxNodes, std::max(kMinNodes, limits.expansion * textBytes));
  const size_t byteBudget = std::max(kMinScalarBytes, limits.expansion * textBytes);
  size_t nodes = 0, bytes = 0;
  std::vector<std::pair<YAML::Node, int>> stack;
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto [node, depth] = std::move(stack.back());
    stack.pop_back();
    if (++nodes > nodeBudget) {
      return refused(source, fmt::format("more than {} nodes once aliases are expanded", nodeBudget));
    }
    if (depth > limits.maxDepth) return refused(source, fmt::format("nested deeper than {} levels", limits.maxDepth));
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        bytes += node.Scalar().size();
        if (bytes > byteBudget) {
          return refused(source, fmt::format("more than {} bytes of text once aliases are expanded", byteBudget));
        }
        break;
      case YAML::NodeType::Sequence:
        for (const YAML::Node& item : node) stack.emplace_back(item, depth + 1);
        break;
      case YAML::NodeType::Map:
        for (const auto& kv : node) {
          stack.emplace_back(kv.first, depth + 1);
          stack.emplace_back(kv.second, depth + 1);
        }
        break;
      default:
        break;
    }
  }
  return OkStatus();
}

}  // namespace

Result<YAML::Node> Load(std::string_view text, std::string_view source, Limits limits) {
  try {
    YAML::Node doc = YAML::Load(std::string(text));
    ZOLVA_RETURN_IF_ERROR(walk(doc, text.size(), source, limits));
    return doc;
  } catch (const YAML::Exception& e) {
    return refused(source, e.what());
  } catch (const std::exception& e) {
    return refused(source, e.what());
  }
}

}  // namespace zolva::yamlcpp
