#include "frame/zolverr.h"

#include <cstdlib>
#include <mutex>
#include <ostream>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/json.h"
#include "ui/style.h"

namespace zolva::zolverr {

namespace {

struct Hooks {
  std::mutex mu;
  PrefixStyler styler = [](const style::Trusted& text, const PrefixStyle&) { return text; };
  ColorOffTest colorOff = ui::NoColor;
  PlanRefusalPrinter planRefusal = [](printable::Writer, const Error&) { return false; };
  StatusSanitizer sanitizer = [](std::string_view m) { return std::string(m); };
};

Hooks& hooks() {
  static auto* h = new Hooks;  // never destroyed: errors may print during exit
  return *h;
}

template <class F>
F swapHook(F Hooks::*member, F replacement) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  std::swap(h.*member, replacement);
  return replacement;
}

template <class F>
F getHook(F Hooks::*member) {
  Hooks& h = hooks();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.*member;
}

std::string webSafeDump(const nlohmann::ordered_json& j) {
  return gotext::WebSafeJSON(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The error's text with every server-supplied status message in it passed
// through the sanitiser. Only the server's bytes are touched, so the
// program's own layout (line breaks of joined errors, the invalid-argument
// form) stays as it is.
std::string sanitizedText(const Error& err) {
  std::string text = err.Message();
  StatusSanitizer sanitize = getHook(&Hooks::sanitizer);
  for (const Error& e : err.Chain()) {
    auto* carrier = dynamic_cast<const RpcStatusCarrier*>(e.node());
    const RpcStatus* status = carrier ? carrier->CarriedStatus() : nullptr;
    if (status == nullptr || status->message.empty()) continue;
    const std::string& raw = status->message;
    std::string clean = sanitize(raw);
    if (clean == raw) continue;
    std::string out;
    for (size_t from = 0;;) {
      size_t at = text.find(raw, from);
      if (at == std::string::npos) {
        out.append(text, from);
        break;
      }
      out.append(text, from, at - from);
      out += clean;
      from = at + raw.size();
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

// ---- CodedError and ZolvaError

ErrorCode CodedError::Code() const { return Record().code(); }

bool CodedError::Matches(const Error& target) const {
  // The cause's own test is made by Is itself as it walks this error's chain.
  const ZolvaError* wanted = target.As<ZolvaError>();
  if (wanted == nullptr) return false;
  ErrorCode w = wanted->code();
  ErrorCode c = Code();
  return c == w || w == 0 || (w % 100 == 0 && w / 100 == c / 100);
}

std::string CodedError::MarshalJSON() const {
  const ZolvaError& r = Record();
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (!r.message().empty()) j["message"] = r.message();
  if (r.code() != 0) j["code"] = r.code();
  if (r.cause()) {
    std::string causeText = r.cause().Message();
    if (!causeText.empty()) j["error"] = std::move(causeText);
  }
  return webSafeDump(j);
}

std::string ZolvaError::Message() const {
  if (cause_) return fmt::format("[{}] {}: {}", code_, message_, cause_.Message());
  return fmt::format("[{}] {}", code_, message_);
}

std::vector<Error> ZolvaError::Causes() const {
  if (!cause_) return {};
  return {cause_};
}

// ---- the special kinds

std::string ProtoError::Message() const {
  int code = status_ ? status_->code : rpccode::kOK;
  return fmt::format("[{}] {}", RpcCodeName(code), record_.message());
}

std::string UnauthenticatedError::Message() const { return "please login, `zolva auth login`"; }

std::string InvalidArgumentError::Message() const {
  return fmt::format("{}\n\n{}\n", record_.message(), usage_);
}

std::string SelectionCanceledError::Message() const {
  return fmt::format("{} selection canceled.", selection_);
}

// ---- constructors

Error New(Error cause, ErrorCode code, std::string message) {
  return Error(std::make_shared<ZolvaError>(std::move(cause), code, std::move(message)));
}

namespace {

// The message of a failed call: the remote status's (or, for a failure
// already classified, its own message), after the words the chain puts
// before the error that carries it: what was being done when the call
// failed ("listing "group_invites": ").
std::string failureMessage(const Error& err, const RpcStatus& status) {
  for (const Error& e : err.Chain()) {
    if (!dynamic_cast<const RpcStatusCarrier*>(e.node())) continue;
    const auto* coded = dynamic_cast<const CodedError*>(e.node());
    const std::string own = coded ? coded->Record().message() : status.message;
    const std::string whole = err.Message(), carried = e.Message();
    if (whole.size() > carried.size() && gotext::HasSuffix(whole, carried))
      return whole.substr(0, whole.size() - carried.size()) + own;
    return own;
  }
  return status.message;
}

}  // namespace

Error Proto(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status) status = RpcStatus{rpccode::kUnknown, err.Message(), {}};
  if (status->code == rpccode::kUnauthenticated) {
    ZolvaError record(Error(), kCodeUnauthenticated, status->message);
    return Error(std::make_shared<UnauthenticatedError>(std::move(record), std::move(status)));
  }
  ZolvaError record(Error(), kCodeRemoteCall, failureMessage(err, *status));
  return Error(std::make_shared<ProtoError>(std::move(record), std::move(status)));
}

Error Unauthenticated() {
  return Error(std::make_shared<UnauthenticatedError>(
      ZolvaError(Error(), kCodeUnauthenticated, ""), std::nullopt));
}

Error InvalidArgument(std::string message, std::string usageLine) {
  return Error(std::make_shared<InvalidArgumentError>(
      ZolvaError(Error(), kCodeInvalidArgument, std::move(message)), std::move(usageLine)));
}

Error SelectionCanceled(std::string selection) {
  return Error(std::make_shared<SelectionCanceledError>(
      ZolvaError(Error(), kCodeSelectionCanceled, ""), std::move(selection)));
}

Error Exit(int exitCode) {
  return Error(std::make_shared<ExitError>(ZolvaError(Error(), kCodeExit, ""), exitCode));
}

// ---- tests of a chain

std::optional<int> IsExit(const Error& err) {
  const ExitError* e = err.As<ExitError>();
  if (e == nullptr) return std::nullopt;
  // A process status is one byte on POSIX: 256 would read as success, so a
  // failure's status is kept within 1..255 (0 stays the quiet success).
  int code = e->exitCode();
  if (code < 0) return 1;
  return code > 255 ? 255 : code;
}

bool IsNotFound(const Error& err) {
  if (const ProtoError* p = err.As<ProtoError>()) {
    const RpcStatus* s = p->CarriedStatus();
    if (s != nullptr && s->code == rpccode::kNotFound) return true;
  }
  if (const ZolvaError* z = err.As<ZolvaError>(); z != nullptr && z->code() == kCodeNotFound) {
    return true;
  }
  std::optional<RpcStatus> s = FindRpcStatus(err);
  return s && s->code == rpccode::kNotFound;
}

// ---- printing

style::Trusted Prefix(const Error& err, bool noColor) {
  const ErrorNode* node = err.node();
  if (dynamic_cast<const SelectionCanceledError*>(node)) return style::Trusted("Aborted");
  if (dynamic_cast<const UnauthenticatedError*>(node)) return style::Trusted("Unauthenticated");
  bool invalid = dynamic_cast<const InvalidArgumentError*>(node) != nullptr;
  const style::Trusted text = invalid ? style::Trusted("Invalid argument") : style::Trusted("Error");
  if (noColor) return text;
  PrefixStyle style{true, invalid ? "#ffaa00" : "#ff0000"};
  return getHook(&Hooks::styler)(text, style);
}

void PrintError(printable::Writer out, const Error& err, std::string_view outputFormat) {
  if (outputFormat == "json") {
    // The object keeps the error's every byte, with what a terminal acts on
    // escaped, as all JSON printed.
    std::ostream& data = printable::DataStream(out);
    if (const ZolvaError* z = err.As<ZolvaError>()) {
      data << style::TerminalSafeJSON(z->MarshalJSON());
    } else {
      // A special kind keeps its code and message beside the whole text, so
      // scripts can tell an invalid argument (6) or a remote failure (1000)
      // from any other error.
      nlohmann::ordered_json j = nlohmann::ordered_json::object();
      if (const CodedError* coded = err.As<CodedError>()) {
        const ZolvaError& r = coded->Record();
        if (!r.message().empty()) j["message"] = r.message();
        if (r.code() != 0) j["code"] = r.code();
      }
      if (std::string text = err.Message(); !text.empty()) j["error"] = std::move(text);
      data << style::TerminalSafeJSON(webSafeDump(j));
    }
    data << '\n';
    return;
  }
  if (getHook(&Hooks::planRefusal)(out, err)) return;
  bool noColor = getHook(&Hooks::colorOff)();
  // The whole text is cleaned, its line breaks and tabs kept: a message may quote
  // any server's or file's words, not only a status the chain carries.
  out << Prefix(err, noColor) << ": "
      << style::Trusted::CleanedKeepingTabs(sanitizedText(err))
      << '\n';
}

// ---- seams

PrefixStyler SetPrefixStyler(PrefixStyler styler) { return swapHook(&Hooks::styler, std::move(styler)); }
ColorOffTest SetColorOffTest(ColorOffTest test) { return swapHook(&Hooks::colorOff, std::move(test)); }
PlanRefusalPrinter SetPlanRefusalPrinter(PlanRefusalPrinter printer) {
  return swapHook(&Hooks::planRefusal, std::move(printer));
}
StatusSanitizer SetStatusSanitizer(StatusSanitizer sanitizer) {
  return swapHook(&Hooks::sanitizer, std::move(sanitizer));
}

}  // namespace zolva::zolverr
