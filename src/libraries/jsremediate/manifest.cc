/*
 * Turns the parsed root package.json into a packageManifest, section by section, and stops at the
 * first member of the wrong JSON type. The two map readers share one rule: a section that is
 * absent or null leaves its map empty, so callers cannot tell the two apart. Dependency sections
 * must hold strings, while the override sections keep whatever JSON value each entry has.
 */
#include "libraries/jsremediate/manifest.h"

namespace zolva::jsremediate {

namespace {

Error wrongType(std::string_view path, const strictjson::Value& v, std::string_view want) {
  return Errorf("cannot read {} {} as {}", strictjson::KindName(v.kind), path, want);
}

Status readStringMap(const strictjson::Value& object, std::string_view name, std::map<std::string, std::string>* out) {
  const strictjson::Value* v = object.Find(name);
  if (v == nullptr || v->IsNull()) return OkStatus();
  if (!v->IsObject()) return wrongType(name, *v, "an object");
  for (const strictjson::Member& m : v->members) {
    // A null entry keeps its name with an empty string, so {"a": null} gives a -> "", where a
    // number would be an error.
    if (m.value.IsNull()) {
      (*out)[m.name];
      continue;
    }
    if (!m.value.IsString()) return wrongType(std::string(name) + "." + m.name, m.value, "a string");
    (*out)[m.name] = m.value.text;
  }
  return OkStatus();
}

// `name` is the member looked up and `path` only labels the error, which is why the nested pnpm
// call passes "overrides" and "pnpm.overrides".
Status readRawMap(const strictjson::Value& object, std::string_view name, std::string_view path,
                  std::map<std::string, strictjson::Value>* out) {
  const strictjson::Value* v = object.Find(name);
  if (v == nullptr || v->IsNull()) return OkStatus();
  if (!v->IsObject()) return wrongType(path, *v, "an object");
  for (const strictjson::Member& m : v->members) (*out)[m.name] = m.value;
  return OkStatus();
}

}  // namespace

Result<packageManifest> decodePackageManifest(const strictjson::Value& root) {
  packageManifest m;
  if (const strictjson::Value* pm = root.Find("packageManager"); pm != nullptr && !pm->IsNull()) {
    if (!pm->IsString()) return wrongType("packageManager", *pm, "a string");
    m.PackageManager = pm->text;
  }
  ZOLVA_RETURN_IF_ERROR(readStringMap(root, "dependencies", &m.Dependencies));
  ZOLVA_RETURN_IF_ERROR(readStringMap(root, "devDependencies", &m.DevDependencies));
  ZOLVA_RETURN_IF_ERROR(readStringMap(root, "optionalDependencies", &m.OptionalDependencies));
  ZOLVA_RETURN_IF_ERROR(readRawMap(root, "overrides", "overrides", &m.Overrides));
  ZOLVA_RETURN_IF_ERROR(readRawMap(root, "resolutions", "resolutions", &m.Resolutions));
  if (const strictjson::Value* pnpm = root.Find("pnpm"); pnpm != nullptr && !pnpm->IsNull()) {
    if (!pnpm->IsObject()) return wrongType("pnpm", *pnpm, "an object");
    ZOLVA_RETURN_IF_ERROR(readRawMap(*pnpm, "overrides", "pnpm.overrides", &m.PnpmOverrides));
  }
  return m;
}

}  // namespace zolva::jsremediate
