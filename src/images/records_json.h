// The -o json forms of the platform records the image listings print,
// built where nlohmann's header is at hand so the commands need not carry it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"

#include "frame/json_value.h"
#include "platform/facade/advisories.h"
#include "platform/facade/overlays.h"
#include "platform/facade/registry_entitlements.h"
#include "platform/facade/repos.h"
#include "platform/facade/tags.h"

namespace zolva::images {

// Each record as its to_json writes it (snake-case names).
JSONValue TagsJSON(const std::vector<platform::facade::Tag>& tags);
JSONValue ReposJSON(const std::vector<platform::facade::Repo>& repos);
JSONValue AdvisoriesJSON(const std::vector<platform::facade::Advisory>& advisories);

// The overlay configuration as its to_json writes it (snake-case names,
// runtime repository passwords redacted).
JSONValue CustomOverlayJSON(const platform::facade::CustomOverlay& overlay);

// The entitlements in the platform's JSON form, each with its "state" (from
// `states`, which holds every one), "images" (the replies of its images in
// `images`) and, where its images could not be listed, "images_lookup_error"
// (why, from `unreadImages`), every object's members in byte order as
// nlohmann::json keeps them, null for none: the text of nlohmann's dump(2),
// invalid UTF-8 replaced.
Result<std::string> EntitlementsJSONText(
    const std::vector<platform::facade::RegistryEntitlement>& list, const std::map<std::string, std::string>& states,
    const std::map<std::string, std::vector<platform::facade::EntitlementImage>>& images,
    const std::map<std::string, std::string>& unreadImages);

// The camel-case view of a repository, as the tag listings print it; null
// for no repository.
JSONValue RepoCamelJSON(const platform::facade::Repo* repo);

}  // namespace zolva::images
