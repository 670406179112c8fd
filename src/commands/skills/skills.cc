// zolva skills: the group and its children in order; those not built yet
// are placeholders that name their word and refuse to run.
#include "commands/skills/skills.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::skills {

std::unique_ptr<cli::Command> Skills() {
  auto cmd = GroupNode(reserved::Skills, "Skills registry related commands.");
  cmd->AddCommand(Placeholder(reserved::Entitlements, "Manage skill entitlements."));
  cmd->AddCommand(SkillsAcceptTerms());
  cmd->AddCommand(SkillsPush());
  cmd->AddCommand(SkillsHarden());
  cmd->AddCommand(SkillsStatus());
  cmd->AddCommand(SkillsPull());
  cmd->AddCommand(SkillsInstall());
  cmd->AddCommand(SkillsUninstall());
  cmd->AddCommand(Placeholder(reserved::NewUsage("list"), "List skills."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("describe"), "Describe a published skill."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("versions"), "List the versions of a skill."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("delete"), "Delete skill versions."));
  cmd->AddCommand(SkillsValidate());
  cmd->AddCommand(SkillsVerify());
  cmd->AddCommand(SkillsRegistry());
  return cmd;
}

}  // namespace zolva::commands::skills
