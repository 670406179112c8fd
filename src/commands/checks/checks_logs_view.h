// The reading sub-commands of `checks`: `logs` with its bounded views,
// `failures` within a byte budget, and `trace` with the exec-tree drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "checks/logview/exectree_draw.h"
#include "cli/command.h"
#include "commands/checks/checks.h"
#include "commands/checks/checks_impl.h"
#include "frame/json_value.h"

// The log views' records (checks/logview/view.h), only named here.
namespace zolva::logview {
struct Excerpt;
struct Job;
struct Result;
struct Summary;
}  // namespace zolva::logview

namespace zolva::commands::checks {

std::unique_ptr<cli::Command> checksLogs();
std::unique_ptr<cli::Command> checksFailures();
std::unique_ptr<cli::Command> checksTrace();

struct ChecksLogsOptions {
  bool Follow = false;
  int32_t Attempt = 0;
  bool Errors = false;
  std::string Grep;
  int Tail = 0;
  int64_t Offset = 0;
  int64_t LimitBytes = 0;
  int Context = 0;
  int Max = 0;

  void AddFlags(cli::Command& cmd);
  // "errors", "grep", "tail", "window" or "" from the flags given.
  std::string View(const cli::Command& cmd) const;
};

// The first refusal of the view flags, before anything connects.
Status validateChecksLogsView(const cli::Command& cmd, const std::string& check, const std::string& workflow,
                              const std::string& format, const ChecksLogsOptions& o);
// The log a view reads: `attempt`, else the check's current one.
logview::Job checksLogJob(const runs::WorkflowRunRecord& run, const runs::JobRecord& job, int32_t attempt);
Result<logview::Result> readChecksLogView(const Context& ctx, platform::sandbox::WorkflowRunsClient& client,
                                          const std::string& view, const logview::Job& job, const ChecksLogsOptions& o);
Status printChecksLogView(checksImpl& c, const logview::Result& result, bool raw);
Status writeChecksLogView(const printable::Writer& out, guestOutput& guest, const logview::Result& result);
std::string checksExcerptLabel(const logview::Excerpt& e);
std::string checksViewFlag(const std::string& view);
JSONValue checksExcerptJSON(const logview::Excerpt& e);
JSONValue checksSummaryJSON(const logview::Summary& s);

using logview::renderExecDocument;
using logview::renderStepHeader;

// The failure answer's cells: a shell argument that pastes back as itself,
// a command word in the quoted form when it needs one, "1,234 B".
std::string checksShellArg(std::string_view text);
std::string checksShellWord(std::string_view word);
std::string checksByteCount(int64_t n);

// The JSON bytes PrintJSON writes for `value`, without the line feed.
std::string checksJSONText(const JSONValue& value);

}  // namespace zolva::commands::checks
