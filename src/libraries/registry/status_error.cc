/*
 * Builds the errors that registry lookups fail with and reduces any error to a short cause for
 * reports. Unexpected statuses become a StatusError node, while malformed and transient answers
 * are marked by shared sentinel errors that wrapping keeps findable. CauseOf reads both, the
 * status first and then the sentinels in table order.
 */
#include "libraries/registry/status_error.h"

#include <fmt/format.h>

#include "base/idle_deadline.h"
#include "base/net_proxy.h"
#include "base/sanitize.h"

namespace zolva::regerr {

// The cut comes before the cleaning, so at most kErrorBodyLimit bytes are ever cleaned.
StatusError::StatusError(int code, std::string target, std::string_view body)
    : Code(code), Target(std::move(target)), Body(style::Sanitize(body.substr(0, kErrorBodyLimit))) {}

std::string StatusError::Message() const { return fmt::format("unexpected status {} for {}: {}", Code, Target, Body); }

Error NewStatusError(int code, std::string target, std::string_view body) {
  return Error(std::make_shared<StatusError>(code, std::move(target), body));
}

const StatusError* AsStatusError(const Error& err) { return err.As<StatusError>(); }

const Error& ErrMalformedAnswer() {
  // Built once on first use and shared from then on, so wrapped errors and later checks refer to
  // the same kind.
  static const Error e = NewError("malformed answer");
  return e;
}

const Error& ErrTransientStatus() {
  static const Error e = NewError("transient status");
  return e;
}

// The number lives only in the text: a lasting 503 reads "transient HTTP 503", yet CauseOf groups
// it as "transient status", not "HTTP 503".
Error TransientStatus(int code) { return WrapText(ErrTransientStatus(), fmt::format("transient HTTP {}", code)); }

std::string CauseOf(const Error& err) {
  if (const StatusError* status = AsStatusError(err)) {
    switch (status->Code) {
      case 401: return "unauthorized";
      case 403: return "forbidden";
      case 404: return "not found";
      default: return fmt::format("HTTP {}", status->Code);
    }
  }
  // The more particular kinds first: a proxy's could-not-reach and a
  // connection never made are of the no-response kind too.
  static const std::pair<const Error*, const char*> kKinds[] = {
      {&ErrTransientStatus(), "transient status"},
      {&ErrMalformedAnswer(), "malformed answer"},
      {&netidle::ErrNotAsked(), "not asked"},
      {&netproxy::ErrProxyUnreachable(), "proxy could not reach"},
      {&netproxy::ErrProxyRefused(), "refused by the proxy"},
      {&netidle::ErrUntrusted(), "untrusted certificate"},
      {&netidle::ErrUnusableSetting(), "unusable setting"},
      {&netidle::ErrShortBody(), "cut short"},
      {&netidle::ErrNoAnswer(), "timed out"},
      {&netidle::ErrNotConnected(), "not connected"},
      {&netidle::ErrNoResponse(), "reset or closed"},
  };
  // The first match wins, so an error of two kinds takes the cause listed earlier.
  for (const auto& [kind, cause] : kKinds)
    if (Is(err, *kind)) return cause;
  // Errors without a listed kind end here, such as a plain one for an invalid package name.
  return "other";
}

}  // namespace zolva::regerr
