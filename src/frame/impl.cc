/*
 * Carries a command's output: results go to Out, messages to Err, and the accepted formats decide
 * which OutputFormat survives. The JSON library's values and JSONValue are encoded and escaped by
 * one helper, then written by another; protobuf messages and ready-made text join at the writing
 * step. The sign-in hook and the token refresh lock are process-wide, shared by every Impl.
 */
#include "frame/impl.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/sanitize.h"
#include "frame/json_value_nlohmann.h"
#include "frame/output.h"
#include "frame/style.h"
#include "protoreg/deferred.h"

namespace zolva {

Impl::Impl(std::istream& in, printable::Writer out, printable::Writer err)
    : OutputFormat(output::Global().Output), In(&in), Out(out), Err(err) {}

void Impl::setFormats(const std::vector<std::string>& names) {
  // Seeded with "" so the default stays accepted even for an empty list. Each call replaces the
  // earlier set, and a name IsFormat refuses is dropped silently.
  std::set<std::string> next{""};
  for (const auto& n : names)
    if (output::IsFormat(n)) next.insert(n);
  validFormats_ = std::move(next);
}

std::string Impl::ValidOutputFormats() const {
  return output::OutputOptions::Use(std::vector<std::string>(validFormats_.begin(), validFormats_.end()));
}

void Impl::normalizeOutputFormat() {
  if (AcceptsFormat(OutputFormat)) return;
  // Must run before the clear, since it names the refused format. Clearing then leaves "", which
  // is always accepted, so a second call does nothing.
  Infof("Warning: {} is not a supported output for this command, using default output format.\n\n", OutputFormat);
  OutputFormat.clear();
}

namespace {

template <class J>
Result<std::string> printedJSON(const J& value) {
  std::string encoded;
  try {
    // Compact, on one line. The replace handler turns invalid UTF-8 into U+FFFD, where the default
    // handler would throw and lose the whole result.
    encoded = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Errorf("json: {}", e.what());
  }
  return gotext::WebSafeJSON(encoded);
}

Status writeJSONText(const printable::Writer& to, std::string_view encoded) {
  if (!printable::WriteJSON(to, encoded)) return NewError("write: output stream failed");
  return OkStatus();
}

template <class J>
Status printJSON(const printable::Writer& out, const J& value) {
  ZOLVA_ASSIGN_OR_RETURN(std::string line, printedJSON(value));
  return writeJSONText(out, line);
}

}  // namespace

Result<std::string> PrintedJSON(const nlohmann::json& value) { return printedJSON(value); }
Result<std::string> PrintedJSON(const nlohmann::ordered_json& value) { return printedJSON(value); }

Status Impl::PrintJSON(const nlohmann::json& value) const { return printJSON(Out, value); }
Status Impl::PrintJSON(const nlohmann::ordered_json& value) const { return printJSON(Out, value); }
Status Impl::PrintJSON(const JSONValue& value) const { return printJSON(Out, ToOrderedJSON(value)); }

Status Impl::PrintProtoJSON(const google::protobuf::Message& message) const {
  std::string encoded;
  protoreg::RegisterAll();  // Any members resolve their types by name
  auto status = google::protobuf::util::MessageToJsonString(message, &encoded);
  if (!status.ok()) return zolva::Errorf("protojson: {}", status.ToString());
  return writeJSONText(Out, encoded);
}

// Returns nothing, so a failed write is dropped here, while PrintJSON reports it.
void Impl::PrintJSONText(std::string_view encoded) const { (void)writeJSONText(Out, encoded); }

void Impl::Println(const std::vector<std::string>& parts) const {
  std::vector<std::string> cleaned;
  cleaned.reserve(parts.size());
  for (const std::string& part : parts) cleaned.push_back(style::SanitizeStripNewlines(part));
  (Out << style::Trusted::Cleaned(gotext::Join(cleaned, " ")) << "\n").flush();
}

void Impl::styled(bool warn, const style::Trusted& text) const {
  // Each line is styled on its own, so the trailing line breaks stay outside.
  (printable::Stated(Err) << (warn ? style::Warn(text) : style::Fail(text))).flush();
}

namespace {

std::mutex& implicitSignInLock() {
  static std::mutex lock;
  return lock;
}

ImplicitSignIn& installedImplicitSignIn() {
  static ImplicitSignIn signIn;
  return signIn;
}

}  // namespace

// Separate from the hook's own lock, so CurrentImplicitSignIn can be called while a refresh holds
// this one.
std::mutex& tokenRefreshLock() {
  static std::mutex lock;
  return lock;
}

void SetImplicitSignIn(ImplicitSignIn signIn) {
  std::lock_guard<std::mutex> held(implicitSignInLock());
  installedImplicitSignIn() = std::move(signIn);
}

ImplicitSignIn CurrentImplicitSignIn() {
  std::lock_guard<std::mutex> held(implicitSignInLock());
  // Returns a copy, so the hook runs without this lock and a long sign-in does not block
  // SetImplicitSignIn. The copy is empty when none is installed; test it before calling.
  return installedImplicitSignIn();
}

int Impl::TermWidth() const {
  struct winsize ws {};
  // A terminal 120 columns wide gives 110. One reporting zero columns counts as unknown and gets
  // the plain 80, with nothing taken off.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col - 10;
  return 80;
}

}  // namespace zolva
