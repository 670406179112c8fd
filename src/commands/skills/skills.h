// zolva skills: the group and the commands built so far.
#pragma once

#include <memory>
#include <string>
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

// The --tag values trimmed, without repeats, in first-seen order.
Result<std::vector<std::string>> normalizeTags(const std::vector<std::string>& values);

}  // namespace zolva::commands::skills
