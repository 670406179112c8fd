// The YAML front matter of SKILL.md: splitting it off the Markdown,
// decoding it with every problem placed on its line in SKILL.md and made
// safe to print, and validating it against the rules of a publishable skill.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "skills/skillspec/errors.h"
#include "skills/skillspec/tools.h"

namespace zolva::skillspec {

// The metadata mapping: names to any JSON values. Records hold it behind a
// shared pointer, never changed once made, so that their headers need only
// nlohmann's forward declarations; null when there is none.
using MetadataMap = std::map<std::string, nlohmann::json>;
using MetadataPtr = std::shared_ptr<const MetadataMap>;

struct Frontmatter {
  std::string Name{}, Description{}, License{}, Compatibility{};
  MetadataPtr Metadata{};
  skillspec::AllowedTools AllowedTools{};
};

// The front matter of folder/SKILL.md.
Result<Frontmatter> ParseFrontmatterFile(const std::string& folder);
Result<Frontmatter> ParseFrontmatter(std::string_view content);

// Every rule in order; `folderName` empty skips the name-matches-folder rule;
// `warnings` turns on the recommendations.
ValidationResult ValidateFrontmatter(const Frontmatter& fm, std::string_view folderName, bool warnings);

// The pieces, for tests.
struct SplitFrontmatter {
  std::string_view yaml;
  int lineOffset = 0;  // line feeds before the front matter starts
};
Result<SplitFrontmatter> splitFrontmatter(std::string_view content);
// "line N" (whole words) becomes "line N+offset".
std::string shiftLines(std::string_view text, int offset);
// Control and format characters, U+2028/9 and invalid bytes as escapes.
std::string sanitize(std::string_view text);
bool validSkillName(std::string_view name);

}  // namespace zolva::skillspec
