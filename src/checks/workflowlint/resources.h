// Resource classes and automatic resources: the built-in class menu, the
// checks of class names, shapes and platforms, and class resolution.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "sandbox/runtime/workflow/v1/workflow.pb.h"

namespace zolva::workflowlint {

using ResourceClassMap =
    google::protobuf::Map<std::string, zolvane::sandbox::runtime::workflow::v1::ResourceClass>;

// The class map of a document (absent or empty passes); names are visited
// in byte order and the first error is returned.
Status ValidateResourceClasses(const ResourceClassMap* classes);
// A class name a repository may define beside the built-in menu.
Status ValidateRepositoryClassName(std::string_view name);
// The shape of one class: cpus, memory and disk size texts, platform.
Status ValidateResourceClass(const zolvane::sandbox::runtime::workflow::v1::ResourceClass* rc);
// An absent platform passes; otherwise linux on amd64 or arm64 only.
Status ValidatePlatform(const zolvane::sandbox::runtime::workflow::v1::Platform* platform);
// A map holding "default" is a complete menu replacing the built-in one.
bool ResourceMenuReplacesBuiltins(const ResourceClassMap* classes);
// An independent copy of the built-in menu, the empty-named default included.
ResourceClassMap BuiltinResourceClasses();
// A copy of the class `name` selects from the document's classes and the
// built-in menu.
zolva::Result<zolvane::sandbox::runtime::workflow::v1::ResourceClass> ResolveResourceClass(
    const ResourceClassMap* classes, std::string_view name);
// auto_resources goes with resources "auto", and only with it.
Status ValidateAutoResources(std::string_view resources,
                             const zolvane::sandbox::runtime::workflow::v1::AutoResources* ar);
// "lean", "balanced", "fast", "max", "unspecified", or the decimal number.
std::string AutoKnobName(int knob);
// The display label of a resources value: the name, or "auto (fast, arm64)".
std::string ResourcesLabel(std::string_view resources,
                           const zolvane::sandbox::runtime::workflow::v1::AutoResources* ar);

}  // namespace zolva::workflowlint
