// The readers of a checkout's declarations beside its checks take any
// bytes: as the identities file with its trust section, a resource class
// file, the legacy class menu, a service definition and an environment's
// `services:` list, they give positioned refusals or a workflow, never a
// crash, and never an entry written back past the definition bound.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "checks/authored/authored.h"
#include "checks/servicedef/servicedef.h"
#include "fuzz_check.h"

namespace {

using zolva::fuzz::Require;

constexpr char kEnv[] = "version: 1\nenvironment: {}\n";
constexpr char kCheck[] = "version: 1\nchecks:\n  c: {cmd: [t]}\n";

void checkDeclarations(const std::map<std::string, std::string>& files, size_t size) {
  zolva::authored::Result r = zolva::authored::Parse(files);
  Require(r.Diagnostics.empty() == !r.Err(), "the error is the refusals");
  Require(r.Diagnostics.empty() || !r.Workflow, "no workflow beside a refusal");
  for (const auto& d : r.Diagnostics) {
    Require(d.Line >= 0 && d.Column >= 0, "positions are not negative");
    Require(static_cast<size_t>(d.Line) <= size + 8, "a position lies within the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  checkDeclarations(
      {{".zolvane/ci/env/default.yaml", kEnv}, {".zolvane/ci/go.yaml", kCheck}, {".zolvane/ci/identities.yaml", text}},
      size);
  checkDeclarations({{".zolvane/ci/env/default.yaml", kEnv},
                     {".zolvane/ci/go.yaml", kCheck},
                     {".zolvane/ci/resources/box.yaml", text}},
                    size);
  checkDeclarations(
      {{".zolvane/ci/env/default.yaml", kEnv}, {".zolvane/ci/go.yaml", kCheck}, {".zolvane/ci/resources.yaml", text}},
      size);
  checkDeclarations({{".zolvane/ci/env/default.yaml", "version: 1\nenvironment:\n  services:\n" + text},
                     {".zolvane/ci/go.yaml", kCheck},
                     {".zolvane/ci/services/pg/pg.yaml", "version: 1\ncmd: [postgres]\n"}},
                    size);
  auto def = zolva::servicedef::Decode(text);
  if (def.ok()) Require(def->Version == 1 && !def->Cmd.empty(), "a decoded definition is valid");
  auto ref = zolva::servicedef::DecodeReference(text);
  if (ref.ok()) Require(ref->Uses.empty() == ref->Inline.has_value(), "exactly one of uses and inline");
  return 0;
}
