#include "commands/checks/checks.h"

#include "commands/families.h"
#include "commands/reserved/reserved.h"
#include "frame/sanitize.h"

namespace zolva::commands::checks {

std::string guestCell(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '\n') c = ' ';
  return style::SanitizeStripNewlines(spaced);
}

std::unique_ptr<cli::Command> Checks() {
  auto cmd = GroupNode(reserved::Checks, "Inspect and manage a repository's Checks on the Zolvane sandbox plane.");
  cmd->hidden = true;
  cmd->AddCommand(Placeholder(reserved::Status, "Show the status of a commit's or pull request's checks."));
  cmd->AddCommand(Placeholder(reserved::List, "List recent Runs."));
  cmd->AddCommand(Placeholder(reserved::Stats, "Summarise recent Runs per repository and check."));
  cmd->AddCommand(Placeholder(reserved::Top, "Show the slowest and flakiest checks."));
  cmd->AddCommand(Placeholder(reserved::Trends, "Show how checks fare over time."));
  cmd->AddCommand(Placeholder(reserved::Describe, "Describe a Run and its checks."));
  cmd->AddCommand(Placeholder(reserved::Logs, "Show a check's log."));
  cmd->AddCommand(Placeholder(reserved::Trace, "Show a step's execution tree."));
  cmd->AddCommand(Placeholder(reserved::Failures, "Quote the failures of a Run's checks."));
  cmd->AddCommand(Placeholder(reserved::Attempts, "List a check's attempts."));
  cmd->AddCommand(Placeholder(reserved::EventsVerb, "Show a Run's events."));
  cmd->AddCommand(Placeholder(reserved::Cancel, "Cancel a Run."));
  cmd->AddCommand(Placeholder(reserved::Run, "Plan and start a Run for a commit."));
  cmd->AddCommand(Placeholder(reserved::Rerun, "Rerun a Run's checks."));
  cmd->AddCommand(Placeholder(reserved::Migrate, "Migrate an actions workflow to checks."));
  cmd->AddCommand(checksValidate());
  cmd->AddCommand(Placeholder(reserved::Explain, "Explain a repository's checks configuration."));
  cmd->AddCommand(Placeholder(reserved::NewUsage("accept-terms"), "Accept the sandbox plane's terms."));
  return cmd;
}

}  // namespace zolva::commands::checks
