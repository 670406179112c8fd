// What `checks validate` and `checks explain` share: finding the checkout's
// configuration, parsing it, and printing its refusals.
#include <string_view>

#include "base/error.h"
#include "checkout/checkout.h"
#include "checks/authored/offline.h"
#include "commands/checks/checks.h"
#include "frame/json_value.h"

namespace zolva::commands::checks {

zolva::Result<std::string> authoredRoot(const Context& ctx, const checkout::Git& git) {
  return authored::ConfigurationRoot(ctx, git, ".");
}

Error readingConfigError(const std::string& root, const Error& cause) {
  return WrapText(cause, fmt::format("reading the checks configuration under {}: {}", guestCell(root),
                                     cause.Message()));
}

keptDiagnostics checksDiagnostics(const authored::Diagnostics& diags) {
  keptDiagnostics out;
  bool acrossFiles = false;
  for (const auto& d : diags) {
    // The resolution's few refusals are listed beside the first of the
    // files' own, however many of those are counted.
    if (d.AcrossFiles && !acrossFiles) out.NextStage();
    acrossFiles = acrossFiles || d.AcrossFiles;
    out.Add({d.File, d.Line, d.Column, d.Msg}, [](const checksDiagnostic& kept) { return kept.file; });
  }
  return out;
}

void addDiagnosticsJSON(JSONValue& out, const keptDiagnostics& diags) {
  JSONValue listed = JSONValue::Array();
  for (const auto& d : diags.Listed()) {
    JSONValue j = JSONValue::Object();
    if (!d.file.empty()) j["file"] = d.file;
    if (d.line != 0) j["line"] = d.line;
    if (d.column != 0) j["column"] = d.column;
    j["message"] = d.message;
    listed.push_back(std::move(j));
  }
  out["diagnostics"] = std::move(listed);
  if (diags.Unlisted() == 0) return;
  JSONValue unlisted = JSONValue::Array();
  for (const auto& [file, count] : diags.UnlistedByKind()) {
    JSONValue j = JSONValue::Object();
    if (!file.empty()) j["file"] = file;
    j["count"] = count;
    unlisted.push_back(std::move(j));
  }
  out["unlisted_diagnostics"] = std::move(unlisted);
}

std::string checksDiagnosticText(const checksDiagnostic& d) {
  authored::Diagnostic diag{d.file, d.line, d.column, d.message};
  return guestCell(diag.String());
}

namespace {

// A list of known keys the line just above gave (whole, or itself as the
// one above it) is not written again: a file of many unknown keys would
// repeat it on every line. Under another list, or another key's heading,
// it is written whole. The program's list stands last in each such
// message, after the names the file chose.
std::string knownListedOnce(std::string message, std::string& above) {
  constexpr std::string_view kKnown = "(known: ";
  const size_t open = message.rfind(kKnown);
  const size_t close = open == std::string::npos ? open : message.find(')', open);
  if (close == std::string::npos) {
    above.clear();
    return message;
  }
  std::string list = message.substr(open, close + 1 - open);
  if (list != above) {
    above = std::move(list);
    return message;
  }
  return message.replace(open + kKnown.size(), close - open - kKnown.size(), "as above");
}

}  // namespace

void writeChecksRefusal(printable::Writer out, const keptDiagnostics& diags) {
  std::string above;
  for (const auto& d : diags.Listed()) {
    checksDiagnostic line = d;
    line.message = knownListedOnce(line.message, above);
    out << style::KeepLines(checksDiagnosticText(line)) << "\n";
  }
  for (const auto& [file, count] : diags.UnlistedByKind()) {
    std::string where = file.empty() ? "" : " in " + guestCell(file);
    out << style::KeepLines(fmt::format("and {} more {}{}", count, count == 1 ? "problem" : "problems", where))
        << "\n";
  }
}

Error checksRefusedError(size_t n) {
  return Errorf("the checks configuration is refused: {} {}", n, n == 1 ? "problem" : "problems");
}

}  // namespace zolva::commands::checks
