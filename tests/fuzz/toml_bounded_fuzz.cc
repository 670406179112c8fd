// The one TOML reader: any bytes parse or fail cleanly; a document toml++
// reads after the scan passed it nests no deeper than the scan's bound and
// holds no more nodes (so no text the scan passes can nest toml++'s
// recursions past it), and the read, under a small budget, holds no more
// than the budget and takes time within a linear bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#define TOML_HEADER_ONLY 1  // toml++ compiled in, as in the reader (cmake/sanitize.cmake)

#include "base/toml_bounded.h"
#include "fuzz_check.h"

namespace toml_bounded_fuzz {

// The deepest level of the tree (the root table's values are at 1) and its
// nodes, walked without recursion.
std::pair<int, uint64_t> depthAndNodes(const toml::table& root) {
  std::vector<std::pair<const toml::node*, int>> todo{{&root, 0}};
  int deepest = 0;
  uint64_t nodes = 0;
  while (!todo.empty()) {
    auto [node, level] = todo.back();
    todo.pop_back();
    ++nodes;
    deepest = std::max(deepest, level);
    if (const toml::table* t = node->as_table()) {
      for (auto&& [key, value] : *t) todo.emplace_back(&value, level + 1);
    } else if (const toml::array* a = node->as_array()) {
      for (const toml::node& value : *a) todo.emplace_back(&value, level + 1);
    }
  }
  return {deepest, nodes};
}

}  // namespace toml_bounded_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::Status shape = zolva::boundedtoml::CheckShape(text);
  zolva::fuzz::RequireWithinBudget(text, "the TOML document", [&] {
    zolva::Result<toml::table> doc = zolva::boundedtoml::Parse(text);
    Require(!doc.ok() || shape.ok(), "a text the scan refuses is not read");
    if (doc.ok()) {
      auto [depth, nodes] = toml_bounded_fuzz::depthAndNodes(*doc);
      Require(depth <= zolva::boundedtoml::kMaxDepth, "a document read nests within the scan's bound");
      Require(nodes <= zolva::boundedtoml::kMaxNodes + 1, "a document read holds no more nodes than the scan's bound");
    }
    return doc.ok() ? zolva::Error() : doc.error();
  });
  return 0;
}
