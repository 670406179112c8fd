// The failure of a libraries registry request answered with a status the
// client did not expect. The body is the server's text, cleaned of control
// and invisible characters before it can reach a terminal.
#pragma once

#include <string>

#include "base/error.h"

namespace zolva::regerr {

inline constexpr size_t kErrorBodyLimit = 1 << 20;

class StatusError : public ErrorNode {
 public:
  // `body` is cut at kErrorBodyLimit bytes and cleaned.
  StatusError(int code, std::string target, std::string_view body);
  std::string Message() const override;
  bool IsAuth() const { return Code == 401 || Code == 403; }

  int Code;
  std::string Target;  // what was asked for
  std::string Body;
};

Error NewStatusError(int code, std::string target, std::string_view body);

// The StatusError along the chain of `err`, or null.
const StatusError* AsStatusError(const Error& err);

// The kind of a 200 answer the client could not read as what it asked for
// (a document that does not parse, a hash in no known form): that
// lookup's failure, never an answer that the registry lacks the package.
const Error& ErrMalformedAnswer();

// The kind of a 429 or 5xx that lasted every attempt.
const Error& ErrTransientStatus();
Error TransientStatus(int code);

// The cause of a failed lookup, in a word or two a report groups by:
// "forbidden", "unauthorized", "not found", "HTTP 418", "transient status",
// "malformed answer", "timed out", "cut short", "not connected", "reset or
// closed", "proxy could not reach", "refused by the proxy", "untrusted
// certificate", "unusable setting", "not asked", or "other".
std::string CauseOf(const Error& err);

}  // namespace zolva::regerr
