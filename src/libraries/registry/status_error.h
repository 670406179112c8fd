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

}  // namespace zolva::regerr
