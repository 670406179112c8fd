// zolva skills: the group and the commands built so far.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"

namespace zolva::commands::skills {

std::unique_ptr<cli::Command> Skills();
std::unique_ptr<cli::Command> SkillsAcceptTerms();
std::unique_ptr<cli::Command> SkillsPush();
std::unique_ptr<cli::Command> SkillsHarden();
std::unique_ptr<cli::Command> SkillsStatus();
std::unique_ptr<cli::Command> SkillsValidate();
std::unique_ptr<cli::Command> SkillsVerify();
std::unique_ptr<cli::Command> SkillsPull();
std::unique_ptr<cli::Command> SkillsInstall();
std::unique_ptr<cli::Command> SkillsUninstall();
std::unique_ptr<cli::Command> SkillsRegistry();
std::unique_ptr<cli::Command> SkillsEntitlements();
std::unique_ptr<cli::Command> SkillsList();
std::unique_ptr<cli::Command> SkillsVersions();
std::unique_ptr<cli::Command> SkillsDescribe();
std::unique_ptr<cli::Command> SkillsDelete();

// Allowed tools as `describe` shows them: split at every comma, pieces
// trimmed, empty ones dropped, joined with ", ".
std::string prettyAllowedTools(std::string_view text);
// Whether the reference as typed names a tag (a ":" after the organization),
// a leading skills host aside.
bool hasExplicitTag(std::string_view arg);

// The --tag values trimmed, without repeats, in first-seen order.
Result<std::vector<std::string>> normalizeTags(const std::vector<std::string>& values);

}  // namespace zolva::commands::skills
