// The CEL parser on any text: it refuses with a positioned report, or hands
// back a tree whose ids are unique and within its count, whose offsets lie
// in the text, and whose depth stays within the nesting limit.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cel/parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zolva::cel;
  ParseOptions options;
  options.max_code_points = 4096;
  auto parsed = Parse(std::string(reinterpret_cast<const char*>(data), size), options);
  if (!parsed.ok()) {
    zolva::fuzz::Require(parsed.error().Message().rfind("ERROR: <input>:", 0) == 0, "refusal in report form");
    return 0;
  }
  std::set<int64_t> ids;
  std::vector<std::pair<const Expr*, int>> stack{{parsed->root.get(), 1}};
  while (!stack.empty()) {
    auto [e, depth] = stack.back();
    stack.pop_back();
    zolva::fuzz::Require(e != nullptr, "no missing node");
    zolva::fuzz::Require(ids.insert(e->id).second && e->id >= 1 && e->id <= parsed->max_id, "ids unique");
    zolva::fuzz::Require(e->offset >= 0 && e->offset <= parsed->source->size(), "offset inside the text");
    zolva::fuzz::Require(depth <= options.max_nesting, "depth within the limit");
    for (const Expr* c : Children(*e)) stack.emplace_back(c, depth + 1);
  }
  return 0;
}
