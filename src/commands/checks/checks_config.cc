// What `checks validate` and `checks explain` share: finding the checkout's
// configuration, parsing it, and printing its refusals.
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

std::vector<checksDiagnostic> checksDiagnostics(const authored::Diagnostics& diags) {
  std::vector<checksDiagnostic> out;
  for (const auto& d : diags) out.push_back({d.File, d.Line, d.Column, d.Msg});
  return out;
}

JSONValue toJSON(const std::vector<checksDiagnostic>& diags) {
  JSONValue out = JSONValue::Array();
  for (const auto& d : diags) {
    JSONValue j = JSONValue::Object();
    if (!d.file.empty()) j["file"] = d.file;
    if (d.line != 0) j["line"] = d.line;
    if (d.column != 0) j["column"] = d.column;
    j["message"] = d.message;
    out.push_back(std::move(j));
  }
  return out;
}

std::string checksDiagnosticText(const checksDiagnostic& d) {
  authored::Diagnostic diag{d.file, d.line, d.column, d.message};
  return guestCell(diag.String());
}

void writeChecksRefusal(printable::Writer out, const std::vector<checksDiagnostic>& diags) {
  for (const auto& d : diags) out << style::KeepLines(checksDiagnosticText(d)) << "\n";
}

Error checksRefusedError(size_t n) {
  return Errorf("the checks configuration is refused: {} {}", n, n == 1 ? "problem" : "problems");
}

}  // namespace zolva::commands::checks
