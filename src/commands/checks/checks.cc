/*
 * Shows guest text either raw or cleaned of control characters, and assembles the `checks` command
 * tree. A guestOutput's raw flag picks the path: raw bytes go out at once, while cleaned text
 * passes through a stream that may hold back a partial sequence, so a caller has to end its writes
 * with Flush.
 */
#include "commands/checks/checks.h"
#include "commands/checks/checks_impl.h"
#include "commands/checks/checks_logs_view.h"

#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::checks {

std::string guestOutput::Text(std::string_view text) const {
  // Each call is cleaned by itself, with none of the state Write keeps between calls.
  return raw_ ? std::string(text) : style::Sanitize(text);
}

Status guestOutput::Write(std::string_view bytes) {
  if (raw_) {
    std::ostream& out = printable::DataStream(w_);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
  } else {
    cleaned_.Write(bytes);
  }
  if (!w_.good()) return NewError("writing the output failed");
  return OkStatus();
}

Status guestOutput::Flush() {
  // Raw mode holds nothing back: Write has already flushed.
  if (!raw_) cleaned_.Flush();
  if (!w_.good()) return NewError("writing the output failed");
  return OkStatus();
}

std::unique_ptr<cli::Command> Checks() {
  auto cmd = GroupNode(reserved::Checks, "Inspect and manage a repository's Checks on the Zolvane sandbox plane.");
  cmd->hidden = true;
  cmd->AddCommand(checksStatus());
  cmd->AddCommand(checksList());
  cmd->AddCommand(checksStats());
  cmd->AddCommand(checksTop());
  cmd->AddCommand(checksTrends());
  cmd->AddCommand(checksDescribe());
  cmd->AddCommand(checksLogs());
  cmd->AddCommand(checksTrace());
  cmd->AddCommand(checksFailures());
  cmd->AddCommand(checksAttempts());
  cmd->AddCommand(checksEvents());
  cmd->AddCommand(checksCancel());
  cmd->AddCommand(checksRun());
  cmd->AddCommand(checksRerun());
  cmd->AddCommand(checksMigrate());
  cmd->AddCommand(checksValidate());
  cmd->AddCommand(checksExplain());
  cmd->AddCommand(checksAcceptTerms());
  return cmd;
}

}  // namespace zolva::commands::checks
