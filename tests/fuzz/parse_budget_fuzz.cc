// The memory and time a read of outside bytes costs: the bytes read as YAML
// (the tree and the streaming read) and as JSON, each under a small budget,
// hold no more than that budget at once and take time within a linear
// bound, whatever their shape; a read the budget ends is refused as too
// large, keeping nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_bounded.h"
#include "base/yaml.h"
#include "fuzz_check.h"

namespace parse_budget_fuzz {

namespace yaml = zolva::yaml;

class DescendAll final : public yaml::StreamVisitor {
 public:
  yaml::Take Enter(const yaml::Place&, const yaml::Node&) override { return yaml::Take::kDescend; }
  void Built(const yaml::Place&, yaml::Node) override {}
};

}  // namespace parse_budget_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace yaml = zolva::yaml;
  using zolva::fuzz::EndedForMemory;
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::fuzz::RequireWithinBudget(text, "the tree read ends for memory by its budget", [&] {
    yaml::StreamRead read = yaml::ReadDocuments(text);
    bool memory = read.Err && EndedForMemory(read.Err.Message());
    Require(!memory || (zolva::Is(read.Err, yaml::DocumentTooLarge()) && read.Documents.empty()),
            "a read past its budget is refused as too large and keeps nothing");
    return memory;
  });
  zolva::fuzz::RequireWithinBudget(text, "the streaming read ends for memory by its budget", [&] {
    parse_budget_fuzz::DescendAll visitor;
    zolva::Error err = yaml::VisitDocuments(text, visitor);
    return err && EndedForMemory(err.Message());
  });
  zolva::fuzz::RequireWithinBudget(text, "the JSON read ends for memory by its budget", [&] {
    zolva::Result<nlohmann::json> doc = zolva::boundedjson::Parse(text);
    return !doc.ok() && EndedForMemory(doc.error().Message());
  });
  return 0;
}
