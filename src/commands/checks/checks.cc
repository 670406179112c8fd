#include "commands/checks/checks.h"
#include "commands/checks/checks_impl.h"
#include "commands/checks/checks_logs_view.h"

#include "base/sanitize.h"
#include "commands/families.h"
#include "commands/reserved/reserved.h"

namespace zolva::commands::checks {

size_t incompleteSuffix(std::string_view buf) {
  auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  size_t lead = buf.size();
  bool found = false;
  for (size_t back = 1; back <= 3 && back <= buf.size(); ++back) {
    if (!continuation(static_cast<unsigned char>(buf[buf.size() - back]))) {
      lead = buf.size() - back;
      found = true;
      break;
    }
  }
  if (!found) return 0;
  size_t n = buf.size() - lead;
  auto b0 = static_cast<unsigned char>(buf[lead]);
  size_t size = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
  if (n >= size) return 0;
  if (n == 1) return 1;
  auto b1 = static_cast<unsigned char>(buf[lead + 1]);
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  else if (b0 == 0xED) hi = 0x9F;
  else if (b0 == 0xF0) lo = 0x90;
  else if (b0 == 0xF4) hi = 0x8F;
  if (b1 < lo || b1 > hi) return 0;
  if (n == 3 && !continuation(static_cast<unsigned char>(buf[lead + 2]))) return 0;
  return n;
}

std::string guestOutput::Text(std::string_view text) const {
  return raw_ ? std::string(text) : style::Sanitize(text);
}

Status guestOutput::put(std::string_view bytes) {
  w_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  w_->flush();
  if (!*w_) return NewError("writing the output failed");
  return OkStatus();
}

Status guestOutput::Write(std::string_view bytes) {
  if (raw_) return put(bytes);
  pending_.append(bytes);
  size_t k = incompleteSuffix(pending_);
  std::string ready = pending_.substr(0, pending_.size() - k);
  pending_ = pending_.substr(pending_.size() - k);
  if (ready.empty()) return OkStatus();
  return put(style::Sanitize(ready));
}

Status guestOutput::Flush() {
  if (pending_.empty()) return OkStatus();
  std::string rest = std::move(pending_);
  pending_.clear();
  return put(style::Sanitize(rest));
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
