// Client-side checks of a customisation before it is shown as a plan or
// stored, and the refusal to edit a stored customisation holding a value
// this client does not know (an older client would drop it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/facade/overlays.h"

namespace zolva::build {

inline constexpr int kMaxPreflightEntries = 32;
inline constexpr std::string_view kRuntimeKeyNamePattern = "^[a-zA-Z0-9_-][a-zA-Z0-9._-]*$";

// Stops at the first problem; rewrites each runtime key into its
// canonical PEM text. Accounts get the image's own refusals (no name, UID
// 0) and runtime repositories must be https.
Status validateCustomOverlay(platform::facade::CustomOverlay* overlay);

Status validateCommandOverride(const platform::facade::CommandOverride* override);
Status validateCommandArg(std::string_view arg);
Status validatePreflight(const std::vector<platform::facade::Preflight>& entries);
Status validateNonNegativeDuration(std::string_view prefix, size_t index, std::string_view field, std::string_view text);
Status validateFailMode(const platform::facade::CustomOverlay& overlay);
Status validateRuntimeRepository(std::string_view entry);

Status checkStoredEnumsKnown(const platform::facade::CustomOverlay* stored);

Status validateRuntimeKeyName(std::string_view name);
// Exactly one PEM "PUBLIC KEY" block, re-encoded without headers or the
// text around it.
Result<std::string> canonicalRuntimeKeyContent(std::string_view text);

}  // namespace zolva::build
