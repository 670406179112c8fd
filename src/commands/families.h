// The families of the root. Each family's own module replaces its entry
// here when it lands; until then a family is a placeholder that names its
// word, aliases, short help and hidden mark, and refuses to run.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands {

// A command that exists in the tree but is not built yet.
std::unique_ptr<cli::Command> Placeholder(const reserved::Usage& word, std::string short_help, bool hidden = false);

// A spinner in the command's context from the group's pre-run to its
// post-run, writing to the error stream; its commands start it with a delay.
void AddSpinnerHooks(cli::Command& cmd);

// A node that only groups its children: the word, its aliases and help.
std::unique_ptr<cli::Command> GroupNode(const reserved::Usage& word, std::string short_help);

// The four group nodes whose children come from several families.
// Built in commands/auth/auth.cc.
std::unique_ptr<cli::Command> Auth();
std::unique_ptr<cli::Command> Events();
std::unique_ptr<cli::Command> IAM();
std::unique_ptr<cli::Command> Libraries();

// The `events subscriptions` family (events_subscription.cc).
std::unique_ptr<cli::Command> EventsSubscription();

}  // namespace zolva::commands
