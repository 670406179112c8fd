// Front matter validation by folder path as the user typed it, the folder
// size walk, and the kind errors under the skills package's own names.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "skills/skillspec/frontmatter.h"

namespace zolva::skills {

using skillspec::ErrAllowedToolsValidation;
using skillspec::ErrCompatibilityValidation;
using skillspec::ErrDescriptionValidation;
using skillspec::ErrNameValidation;

// The folder name compared with the skill's name is the last element of
// the absolute, cleaned path.
skillspec::ValidationResult ValidateFrontmatter(const skillspec::Frontmatter& fm, const std::string& folder,
                                                bool warnings);

// Bytes of every entry that is not a folder (links as themselves), the
// root included; the first error ends the walk.
Result<int64_t> DirSize(const std::string& folder);

}  // namespace zolva::skills
