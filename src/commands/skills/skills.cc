// zolva skills: the group and its children in order.
#include "commands/skills/skills.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::skills {

// Builds the parent command and hands it one freshly made child per call; the factories return
// unique_ptr, so the parent takes ownership and the caller gets a single tree. A new subcommand
// becomes reachable under this group only once it is added here.
std::unique_ptr<cli::Command> Skills() {
  auto cmd = GroupNode(reserved::Skills, "Skills registry related commands.");
  cmd->AddCommand(SkillsEntitlements());
  cmd->AddCommand(SkillsAcceptTerms());
  cmd->AddCommand(SkillsPush());
  cmd->AddCommand(SkillsHarden());
  cmd->AddCommand(SkillsStatus());
  cmd->AddCommand(SkillsPull());
  cmd->AddCommand(SkillsInstall());
  cmd->AddCommand(SkillsUninstall());
  cmd->AddCommand(SkillsList());
  cmd->AddCommand(SkillsDescribe());
  cmd->AddCommand(SkillsVersions());
  cmd->AddCommand(SkillsDelete());
  cmd->AddCommand(SkillsValidate());
  cmd->AddCommand(SkillsVerify());
  cmd->AddCommand(SkillsRegistry());
  return cmd;
}

}  // namespace zolva::commands::skills
