// Checks of human-chosen names of organizations, folders, identities,
// identity providers and roles.
#pragma once

#include <string_view>

#include "base/result.h"

namespace zolva::validation {

// The resource-name rule, matched against the whole text.
inline constexpr std::string_view kNamePattern = "^[a-z0-9 ._-]{1,}$";

// Ok when `name` is one or more of a-z, 0-9, space, ".", "_" and "-"; else
// always the same error, "name must match \"^[a-z0-9 ._-]{1,}$\"".
Status ValidateName(std::string_view name);

// The error ValidateName returns, for tests with Is.
const Error& InvalidNameError();

}  // namespace zolva::validation
