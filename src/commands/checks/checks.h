// The `checks` family (alias `ci`): a repository's checks on the sandbox
// plane, and its configuration linted offline.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/first_kept.h"
#include "base/printable.h"
#include "base/result.h"
#include "checks/runs/guest.h"
#include "cli/command.h"

namespace zolva {
class JSONValue;
}  // namespace zolva
namespace zolva::authored {
struct Diagnostic;
}  // namespace zolva::authored
namespace zolva::checkout {
struct Git;
}  // namespace zolva::checkout

namespace zolva::commands::checks {

std::unique_ptr<cli::Command> Checks();
std::unique_ptr<cli::Command> checksValidate();
std::unique_ptr<cli::Command> checksExplain();
std::unique_ptr<cli::Command> checksMigrate();

using runs::guestCell;

// Streamed text from a guest or the repository: raw bytes, or sanitised with
// line breaks kept, holding back a UTF-8 sequence split across writes so
// that it prints whole.
class guestOutput {
 public:
  // Raw, the guest's bytes go as they are (a log the user asked for as it
  // stands); else cleaned.
  guestOutput(printable::Writer w, bool raw) : w_(w), raw_(raw), cleaned_(w) {}
  bool Raw() const { return raw_; }
  // The text as this output shows it.
  std::string Text(std::string_view text) const;
  Status Write(std::string_view bytes);
  // Writes what is held back; an incomplete sequence shows as U+FFFD.
  Status Flush();

 private:
  printable::Writer w_;
  bool raw_;
  printable::CleanedStream cleaned_;
};

// The configuration shared by validate and explain.
struct checksDiagnostic {
  std::string file;
  int line = 0, column = 0;
  std::string message;
};

// The checkout's top-level directory, or "." outside a checkout.
zolva::Result<std::string> authoredRoot(const Context& ctx, const checkout::Git& git);
// "reading the checks configuration under <root>: <cause>".
Error readingConfigError(const std::string& root, const Error& cause);
// A configuration's refusals as the commands keep them: the first hundred
// whole, the others counted by their file, so that ten thousands of them
// print a hundred lines.
using keptDiagnostics = FirstKept<checksDiagnostic, std::string>;
keptDiagnostics checksDiagnostics(const std::vector<authored::Diagnostic>& diags);
// Sets "diagnostics", the kept ones, and, when some are not, how many of
// each file's are not ("unlisted_diagnostics").
void addDiagnosticsJSON(JSONValue& out, const keptDiagnostics& diags);
std::string checksDiagnosticText(const checksDiagnostic& d);
// One line a kept refusal, a list of known keys written whole once, then
// how many more each file holds.
void writeChecksRefusal(printable::Writer out, const keptDiagnostics& diags);
// "the checks configuration is refused: 1 problem".
Error checksRefusedError(size_t n);

}  // namespace zolva::commands::checks
