// The memory and time a read of outside bytes costs: the bytes read as YAML
// (the tree and the streaming read) and as JSON, each under a small budget,
// hold no more than that budget at once and take time within a linear
// bound, whatever their shape; a read the budget ends says so, and a YAML
// read is then refused as too large, keeping nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_bounded.h"
#include "base/parse_budget.h"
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
  using zolva::fuzz::Require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zolva::fuzz::RequireWithinBudget(text, "yaml: the document", [&] {
    yaml::StreamRead read = yaml::ReadDocuments(text);
    if (zolva::ParseBudget::Current()->Exhausted())
      Require(read.Documents.empty() && zolva::Is(read.Err, yaml::DocumentTooLarge()),
              "a read past its budget is refused as too large, keeping nothing");
    return read.Err;
  });
  zolva::fuzz::RequireWithinBudget(text, "yaml: the document", [&] {
    parse_budget_fuzz::DescendAll visitor;
    return yaml::VisitDocuments(text, visitor);
  });
  zolva::fuzz::RequireWithinBudget(text, "the JSON text", [&] {
    zolva::Result<nlohmann::json> doc = zolva::boundedjson::Parse(text);
    return doc.ok() ? zolva::Error() : doc.error();
  });
  return 0;
}
