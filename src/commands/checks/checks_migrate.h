// `checks migrate`: drafts .zolvane/ci/migrated.yaml from a checkout's
// pull-request workflows, with its ledger.
#pragma once

#include <string>

#include "base/duration.h"

namespace zolva::cli {
class Command;
}

namespace zolva::commands::checks {

struct ChecksMigrateOptions {
  bool Dry = false;
  std::string Ref;
  int MaxProves = 0;
  Duration PollInterval = std::chrono::seconds(2);
  int Parity = 0;
  std::string SandboxURL;
  std::string Instance;
  std::string Token;

  void AddFlags(cli::Command& cmd);
};

}  // namespace zolva::commands::checks
