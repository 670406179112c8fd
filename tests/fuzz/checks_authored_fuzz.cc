// The checks configuration reader takes files from any repository: any
// bytes, read as a check file and as the v1 gate file, give refusals with
// positions inside the text or a workflow, never a crash, and a workflow
// only when nothing was refused.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks/authored/authored.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;

void checkCheckout(const std::map<std::string, std::string>& files, size_t size) {
  zolva::authored::Result r = zolva::authored::Parse(files);
  Require(r.Diagnostics.empty() == !r.Err(), "the error is the refusals");
  Require(r.Diagnostics.empty() || !r.Workflow, "no workflow beside a refusal");
  Require(r.Workflows.empty() || r.Workflow.has_value(), "per-file workflows come from a combined one");
  for (const auto& d : r.Diagnostics) {
    Require(d.Line >= 0 && d.Column >= 0, "positions are not negative");
    Require(static_cast<size_t>(d.Line) <= size + 1, "a position lies within the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  checkCheckout({{".zolvane/ci/env/default.yaml", "version: 1\nenvironment: {}\n"}, {".zolvane/ci/go.yaml", text}},
                size);
  checkCheckout({{".zolvane/ci.yaml", text}}, size);
  return 0;
}
