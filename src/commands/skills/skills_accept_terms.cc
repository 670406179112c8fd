// zolva skills accept-terms: the organization's acceptance of the legal
// documents that publishing skills needs.
#include <memory>
#include <string>

#include "commands/skills/skills.h"
#include "frame/argrules.h"
#include "frame/interactive.h"
#include "cmdkit/group_picker.h"
#include "cmdkit/legal_terms.h"

namespace zolva::commands::skills {

// Builds a command whose flags, pre_run and run work on one shared State: the flags fill group and
// yes, pre_run creates the Interactive and its clients, and run passes everything to
// legalterms::AcceptSkillsTerms.
std::unique_ptr<cli::Command> SkillsAcceptTerms() {
  // The flags write to addresses inside this struct, and the callbacks' shared_ptr copies keep it
  // alive after the function returns.
  struct State {
    std::string group;
    bool yes = false;
    std::unique_ptr<Interactive> in;
  };
  auto s = std::make_shared<State>();
  auto cmd = std::make_unique<cli::Command>("accept-terms", "Accept legal terms required to publish skills.");
  cmd->args = argrules::NoArgs;
  cmd->pre_run = [s](cli::Command& c, const cli::Args&) -> Status {
    s->in = std::make_unique<Interactive>(NewImpl(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr()));
    s->in->InitClientsOrDie(c.GetContext(), c.InOrStdin(), c.OutOrStdout(), c.ErrOrStderr());
    // Done here and not while building the command, because yes has its value only after flag
    // parsing.
    s->in->SetAssumeYes(s->yes);
    return OkStatus();
  };
  cmd->run = [s](cli::Command& c, const cli::Args&) -> Status {
    interactive::Group& picker = s->in->Group();
    picker.SetShowOrgsOnly(true);
    return legalterms::AcceptSkillsTerms(c.GetContext(), *s->in, picker, s->group, s->yes);
  };
  auto& f = cmd->LocalFlags();
  f.StringVar(&s->group, "group", "", "", "Name or UIDP of the org to accept terms for");
  f.BoolVar(&s->yes, "yes", "y", false,
            "Automatic yes to prompts; assume \"yes\" as answer to all prompts and run non-interactively.");
  return cmd;
}

}  // namespace zolva::commands::skills
