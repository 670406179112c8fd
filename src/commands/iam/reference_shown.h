// A reference a record holds (its role, identity or location), as a listing
// or a describe shows it.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace zolva::commands::iam {

// The name the reference resolved to, or, when it cannot be read (deleted
// since, or not the caller's to read), its id and why: "ID (role not
// found)". One stale reference never hides the record that holds it; only
// an interrupt or the command's own deadline ends the command. The text is
// raw: the caller cleans it as it cleans the record's other cells.
Result<std::string> ReferenceShown(const Context& ctx, const Result<std::string>& name, std::string_view id,
                                   std::string_view kind);

}  // namespace zolva::commands::iam
