// The bounded parsers of outside JSON and YAML: any bytes parse or fail
// cleanly and quickly; JSON's check and its parse agree, and a parsed
// document dumps and reads back the same; a YAML document the load
// accepts can be walked whole, aliases expanded, within its budget.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_bounded.h"
#include "base/yamlcpp_bounded.h"
#include "fuzz_check.h"

namespace {

size_t boundedParseFuzzCount(const YAML::Node& node, size_t budget) {
  if (budget == 0) return 0;
  size_t seen = 1;
  if (node.IsSequence() || node.IsMap()) {
    for (auto it = node.begin(); it != node.end() && seen <= budget; ++it) {
      if (node.IsMap()) {
        seen += boundedParseFuzzCount(it->first, budget - seen);
        seen += boundedParseFuzzCount(it->second, budget - seen);
      } else {
        seen += boundedParseFuzzCount(*it, budget - seen);
      }
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::boundedjson::Limits small;
  small.maxDepth = 64;
  auto json = zolva::boundedjson::Parse(text, "input.json", small);
  Require(json.ok() == zolva::boundedjson::Accept(text, small), "the check and the parse agree");
  Require(json.ok() == zolva::boundedjson::ParseOrdered(text, {}, small).ok(), "both trees take the same texts");
  if (json.ok()) {
    auto back = zolva::boundedjson::Parse(json->dump(), {}, small);
    Require(back.ok() && *back == *json, "a parsed document dumps and reads back the same");
  }
  zolva::yamlcpp::Limits limits;
  limits.maxDepth = 64;
  auto yaml = zolva::yamlcpp::Load(text, "input.yaml", limits);
  if (yaml.ok()) {
    size_t budget = std::max(zolva::yamlcpp::kMinNodes, limits.expansion * size);
    Require(boundedParseFuzzCount(*yaml, budget + 1) <= budget, "an accepted document stays within its budget");
  }
  return 0;
}
