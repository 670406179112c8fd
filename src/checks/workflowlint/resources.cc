/*
 * Decides which machine shape a resources value selects and checks the shapes a document defines.
 * Names resolve against a fixed built-in menu and the document's own map; a "default" entry in
 * that map switches the built-in menu off, both when the map is validated and when a name is
 * resolved. The value "auto" names no class and is checked through its auto_resources instead.
 * lintResourceClass joins these paths and turns the first error into a refusal, while the other
 * functions just return errors.
 */
#include "checks/workflowlint/resources.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/gotext.h"
#include "checks/workflowlint/inputs.h"
#include "checks/workflowlint/linter.h"

namespace zolva::workflowlint {

namespace {

using gotext::Quote;
using workflowpb::AutoResources;
using workflowpb::Platform;
using workflowpb::ResourceClass;

// A null arch leaves the platform unset, which ValidatePlatform accepts as no constraint.
ResourceClass makeClass(int cpus, const char* memory, const char* disk, const char* arch) {
  ResourceClass rc;
  rc.set_cpus(cpus);
  rc.set_memory(memory);
  rc.set_disk(disk);
  if (arch != nullptr) {
    rc.mutable_platform()->set_os("linux");
    rc.mutable_platform()->set_architecture(arch);
  }
  return rc;
}

// Built on first use and never changed; handed out only as copies.
const ResourceClassMap& builtinMenu() {
  static const ResourceClassMap* const menu = [] {
    auto* m = new ResourceClassMap;
    (*m)[""] = makeClass(2, "8Gi", "14Gi", nullptr);
    struct Size {
      const char* name;
      int cpus;
      const char* memory;
    };
    // Each size yields three names, for example "medium", "medium-amd64" and "medium-arm64", so
    // the menu holds ten classes with the empty-named one.
    for (const Size& s : {Size{"medium", 4, "16Gi"}, Size{"large", 8, "32Gi"},
                          Size{"xlarge", 16, "64Gi"}}) {
      (*m)[s.name] = makeClass(s.cpus, s.memory, "40Gi", nullptr);
      for (const char* arch : {"amd64", "arm64"}) {
        (*m)[fmt::format("{}-{}", s.name, arch)] = makeClass(s.cpus, s.memory, "40Gi", arch);
      }
    }
    return m;
  }();
  return *menu;
}

bool isBuiltinName(std::string_view name) {
  return builtinMenu().find(std::string(name)) != builtinMenu().end();
}

// Map iteration order is not stable, so sorting makes the first reported error repeatable. The
// pointers refer to keys inside the map and hold only while it is unchanged.
std::vector<const std::string*> sortedKeys(const ResourceClassMap& classes) {
  std::vector<const std::string*> keys;
  keys.reserve(classes.size());
  for (const auto& [name, rc] : classes) keys.push_back(&name);
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  return keys;
}

// Size text: digits followed by "Mi" or "Gi", positive, fitting an int64
// byte count.
Status validateSize(std::string_view field, std::string_view text) {
  // A unit of zero marks an unknown suffix. The later steps test it first, which avoids both
  // cutting a suffix that is not there and dividing by zero.
  uint64_t unit = 0;
  if (gotext::HasSuffix(text, "Mi")) {
    unit = uint64_t{1} << 20;
  } else if (gotext::HasSuffix(text, "Gi")) {
    unit = uint64_t{1} << 30;
  }
  const std::string_view number = unit ? text.substr(0, text.size() - 2) : std::string_view();
  // A leading plus gets its own message here, ahead of the general one below.
  if (unit && !number.empty() && number[0] == '+') {
    return Errorf("{} size must start with a digit", field);
  }
  // Bounding the count, not the product, keeps the check itself from overflowing. For "Gi" the
  // largest count is (2^63 - 1) / 2^30 rounded down, 8589934591, so "8589934592Gi" is refused.
  const uint64_t maxCount = unit ? static_cast<uint64_t>(INT64_MAX) / unit : 0;
  if (!unit || !decimal::Parse(number, uint64_t{1}, maxCount, decimal::Sign::kNone)) {
    return Errorf("{} must be a positive integer Mi or Gi size that fits in an int64 byte count",
                  field);
  }
  return OkStatus();
}

// Memory and disk may be left empty and are then not checked, but cpus is required. A null class
// gets the same error as one without cpus.
Status validateShape(const ResourceClass* rc) {
  if (rc == nullptr || rc->cpus() <= 0) return NewError("cpus must be positive");
  if (!rc->memory().empty()) ZOLVA_RETURN_IF_ERROR(validateSize("memory", rc->memory()));
  if (!rc->disk().empty()) ZOLVA_RETURN_IF_ERROR(validateSize("disk", rc->disk()));
  return ValidatePlatform(rc->has_platform() ? &rc->platform() : nullptr);
}

Error classError(const std::string& name, const Error& shape) {
  return WrapText(shape, fmt::format("resource class {}: {}", Quote(name), shape.Message()));
}

}  // namespace

// "auto" and "default" need tests of their own because neither is a key of the built-in menu, so
// the isBuiltinName test would let them through.
Status ValidateRepositoryClassName(std::string_view name) {
  if (!ValidDataplaneSource(name)) {
    return Errorf("invalid resource class name {}: use lowercase letters, digits and dashes, "
                  "starting with a letter",
                  Quote(name));
  }
  if (name == "auto") {
    return Errorf("resource class name {} is reserved for `resources: auto`", Quote(name));
  }
  if (name == "default") {
    return NewError("resource class name \"default\" is reserved: a check that names no class "
                    "runs on the platform default");
  }
  if (isBuiltinName(name)) {
    return Errorf("resource class name {} is a built-in class; give the repository's class "
                  "another name",
                  Quote(name));
  }
  return OkStatus();
}

Status ValidateResourceClass(const ResourceClass* rc) { return validateShape(rc); }

// Values are compared exactly, so a platform that is present but has an empty os or architecture
// is refused; only an absent one means no constraint. The variant, os_version and os_features
// fields must be empty.
Status ValidatePlatform(const Platform* platform) {
  if (platform == nullptr) return OkStatus();
  if (platform->os() != "linux") {
    return Errorf("platform.os must be linux, got {}", Quote(platform->os()));
  }
  if (platform->architecture() != "amd64" && platform->architecture() != "arm64") {
    return Errorf("platform.architecture must be amd64 or arm64, got {}",
                  Quote(platform->architecture()));
  }
  if (!platform->variant().empty()) {
    return Errorf("platform.variant is not supported: {}", Quote(platform->variant()));
  }
  if (!platform->os_version().empty()) {
    return Errorf("platform.os_version is not supported: {}", Quote(platform->os_version()));
  }
  if (!platform->os_features().empty()) {
    std::vector<std::string> quoted;
    for (const auto& f : platform->os_features()) quoted.push_back(Quote(f));
    return Errorf("platform.os_features are not supported: {}", gotext::FormatList(quoted));
  }
  return OkStatus();
}

bool ResourceMenuReplacesBuiltins(const ResourceClassMap* classes) {
  return classes != nullptr && classes->find("default") != classes->end();
}

Status ValidateResourceClasses(const ResourceClassMap* classes) {
  if (classes == nullptr || classes->empty()) return OkStatus();
  // With a complete menu the built-in names are free to be redefined and "default" is legal, so
  // ValidateRepositoryClassName would be too strict. Without one, a repository may only add names
  // beside the built-in ones.
  const bool completeMenu = ResourceMenuReplacesBuiltins(classes);
  for (const std::string* name : sortedKeys(*classes)) {
    if (completeMenu) {
      if (!ValidDataplaneSource(*name)) return Errorf("invalid resource class name {}", Quote(*name));
      if (*name == "auto") {
        return Errorf("resource class name {} is reserved for `resources: auto`", Quote(*name));
      }
    } else {
      ZOLVA_RETURN_IF_ERROR(ValidateRepositoryClassName(*name));
    }
    if (Status st = validateShape(&classes->at(*name)); !st.ok()) {
      return classError(*name, st.error());
    }
  }
  return OkStatus();
}

ResourceClassMap BuiltinResourceClasses() { return builtinMenu(); }

zolva::Result<ResourceClass> ResolveResourceClass(const ResourceClassMap* classes,
                                                  std::string_view name) {
  // Refused before any lookup, so "auto" can't reach a class even if the document's map has such a
  // key.
  if (name == "auto") return NewError("resources: auto names no class; the engine chooses its shape");
  std::string key(name);
  // The order settles who wins. With a complete menu the built-in classes are skipped, so "large"
  // resolves only if the document defines it, and an empty name means "default". Otherwise a
  // built-in class is returned before the document's map is looked at.
  if (ResourceMenuReplacesBuiltins(classes)) {
    if (key.empty()) key = "default";
  } else if (auto it = builtinMenu().find(key); it != builtinMenu().end()) {
    return it->second;
  }
  if (classes != nullptr) {
    if (auto it = classes->find(key); it != classes->end()) {
      // The shape is checked again here, so resolving does not depend on ValidateResourceClasses
      // having run on the map first.
      if (Status st = validateShape(&it->second); !st.ok()) return classError(key, st.error());
      return it->second;
    }
  }
  return Errorf("unsupported resource class {}", Quote(key));
}

// The two values must agree in both directions: "auto" needs the message, and any other value, the
// empty one included, must come without it.
Status ValidateAutoResources(std::string_view resources, const AutoResources* ar) {
  if (resources == "auto") {
    if (ar == nullptr) return NewError("resources: auto carries no auto_resources");
    const int knob = ar->knob();
    // An enum field can carry a number that has no declared value, so being different from
    // unspecified is not enough.
    if (knob == workflowpb::AUTO_KNOB_UNSPECIFIED || !workflowpb::AutoKnob_IsValid(knob)) {
      return Errorf("auto_resources needs a known knob, got {}", knob);
    }
    if (Status st = ValidatePlatform(ar->has_platform() ? &ar->platform() : nullptr); !st.ok()) {
      return WrapText(st.error(), "auto: " + st.error().Message());
    }
    return OkStatus();
  }
  if (ar != nullptr) {
    return Errorf("auto_resources is set but resources is {}, not auto", Quote(resources));
  }
  return OkStatus();
}

std::string AutoKnobName(int knob) {
  const auto* v = workflowpb::AutoKnob_descriptor()->FindValueByNumber(knob);
  // A number without a declared name is shown in decimal instead of failing, so labels can be made
  // from input that has not been validated.
  if (v == nullptr) return std::to_string(knob);
  std::string_view name = v->name();
  // The prefix is ten characters long, so "AUTO_KNOB_UNSPECIFIED" becomes "unspecified".
  if (gotext::HasPrefix(name, "AUTO_KNOB_")) name.remove_prefix(10);
  return gotext::ToLower(name);
}

std::string ResourcesLabel(std::string_view resources, const AutoResources* ar) {
  if (resources != "auto" || ar == nullptr) return std::string(resources);
  // Reading an unset platform gives protobuf's default instance, whose architecture is empty, so
  // no presence test is needed.
  const std::string& arch = ar->platform().architecture();
  if (!arch.empty()) return fmt::format("{} ({}, {})", "auto", AutoKnobName(ar->knob()), arch);
  return fmt::format("{} ({})", "auto", AutoKnobName(ar->knob()));
}

void lintResourceClass(Linter& l, const std::string& path, std::string_view resources,
                       const AutoResources* autoResources) {
  if (Status st = ValidateAutoResources(resources, autoResources); !st.ok()) {
    l.refuse(path, "resources", st.error().Message());
    return;
  }
  // ResolveResourceClass treats "auto" as an error, so a valid automatic value has to stop here.
  if (resources == "auto") return;
  auto rc = ResolveResourceClass(&l.classes(), resources);
  if (!rc.ok()) l.refuse(path, "resources", rc.error().Message());
}

}  // namespace zolva::workflowlint
