// The in-place editors of remediation on any bytes: as package.json, the
// planned members read back with their values and the result stays one
// strict JSON document; as pnpm-workspace.yaml, a planned change reads back
// as one document whose overrides hold every rule; the workspaces a root
// declares, read both ways, always hold the root.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/strict_json.h"
#include "base/yaml.h"
#include "fuzz_check.h"
#include "libraries/jsremediate/manifest_editor.h"
#include "libraries/jsremediate/manifest_inputs.h"
#include "libraries/jsremediate/pnpm_workspace.h"

namespace {

void checkManifest(const std::string& input) {
  using namespace zolva;
  auto doc = strictjson::Parse(input);
  if (!doc.ok() || !doc->IsObject()) return;
  jsremediate::jsonEditor editor(input);
  const std::pair<std::vector<std::string>, std::string> sets[] = {
      {{"dependencies", "lodash"}, "4.17.20-zvr.2"},
      {{"overrides", "lodash@4.17.20"}, "4.17.20-zvr.2"},
      {{"pnpm", "overrides", "a@1.0.0"}, "1.0.0-zvr.1"},
  };
  std::vector<bool> planned;
  for (const auto& [path, value] : sets) planned.push_back(editor.set(path, value).ok());
  auto out = editor.bytes();
  if (!out.ok()) return;
  auto back = strictjson::Parse(*out);
  fuzz::Require(back.ok() && back->IsObject(), "edited package.json is one JSON object");
  for (size_t i = 0; i < std::size(sets); ++i) {
    if (!planned[i]) continue;
    const strictjson::Value* v = &*back;
    for (const std::string& segment : sets[i].first) v = v ? v->Find(segment) : nullptr;
    fuzz::Require(v && v->IsString() && v->text == sets[i].second, "a planned member reads back");
  }
}

void checkWorkspace(const std::string& input) {
  using namespace zolva;
  const std::map<std::string, std::string> rules = {{"@types/node@18.0.0", "18.0.0-zvr.1"},
                                                    {"lodash@4.17.20", "4.17.20-zvr.2"}};
  auto plan = jsremediate::planPnpmWorkspaceContent("pnpm-workspace.yaml", input, rules);
  if (!plan.ok() || !plan->changed) return;
  auto doc = jsremediate::decodePnpmWorkspaceYAML(plan->after);
  fuzz::Require(doc.ok() && doc->has_value(), "edited workspace decodes");
  const yaml::Node* overrides = yaml::FindMapValue(&**doc, "overrides");
  fuzz::Require(overrides && overrides->IsMapping(), "edited workspace has overrides");
  for (const auto& [key, value] : rules) {
    const yaml::Node* v = yaml::FindMapValue(overrides, key);
    fuzz::Require(v && v->IsScalar() && v->Value == value, "a planned rule reads back");
  }
}

// The workspaces a root declares, read from the input as package.json and
// as pnpm-workspace.yaml: the root is always one of them, and any folder's
// answer comes in bounded time.
void checkDeclaredWorkspaces(const std::string& input) {
  using namespace zolva;
  auto check = [](const jsremediate::workspaceDeclaration& declared) {
    fuzz::Require(declared.declares(""), "the root is declared");
    for (const char* folder : {"packages/a", "workspaces/arborist/test/fixtures/bad", "a/b/c/d/e/f/g", ".x/[y]"})
      (void)declared.declares(folder);
  };
  if (auto doc = strictjson::Parse(input); doc.ok() && doc->IsObject()) {
    auto declared = jsremediate::declaredWorkspaces("/nonexistent", *doc, jsremediate::ManagerVariant::kNpm);
    if (declared.ok()) check(*declared);
  }
  if (auto packages = jsremediate::pnpmWorkspacePackages(input); packages.ok() && *packages)
    check(jsremediate::workspaceDeclaration{false, **packages});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkManifest(input);
  checkWorkspace(input);
  checkDeclaredWorkspaces(input);
  return 0;
}
