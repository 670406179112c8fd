// The condition compiler on any text: parse, check, cost and the walks over
// the checked tree either refuse it or give a bool condition whose field
// paths are sorted, distinct and rooted at `context`. The same text read as
// an event context binding binds only a path under "context.".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/authored/condition.h"
#include "checks/authored/eventcontext.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  auto binding = zolva::eventcontext::Parse(src);
  if (binding.ok() && binding->binding) {
    zolva::fuzz::Require(binding->path.rfind("context.", 0) == 0 && zolva::eventcontext::Shaped(src),
                         "a binding names a context path");
  }
  // The checker without the condition's rules sees what they would refuse.
  auto checked = zolva::condition::Environment().Compile(src);
  if (checked.ok()) (void)zolva::condition::EstimateCost(*checked);
  auto c = zolva::condition::Compile(src);
  if (!c.ok()) {
    zolva::fuzz::Require(!c.error().Message().empty(), "a refusal says why");
    return 0;
  }
  zolva::fuzz::Require(c->ast().output().is(zolva::cel::TypeKind::kBool), "a condition yields bool");
  const auto& fields = c->fields();
  zolva::fuzz::Require(std::adjacent_find(fields.begin(), fields.end(), std::greater_equal<>()) == fields.end(),
                       "fields sorted and distinct");
  for (const auto& f : fields) zolva::fuzz::Require(f.rfind("context.", 0) == 0, "fields under context");
  for (const auto& p : c->ReadsAuthorControlled()) {
    zolva::fuzz::Require(std::find(fields.begin(), fields.end(), p) != fields.end() ||
                             std::any_of(fields.begin(), fields.end(),
                                         [&](const std::string& f) { return f.rfind(p + ".", 0) == 0; }),
                         "author-controlled reads come from the fields");
  }
  return 0;
}
