#include "libraries/registry/status_error.h"

#include <fmt/format.h>

#include "base/sanitize.h"

namespace zolva::regerr {

StatusError::StatusError(int code, std::string target, std::string_view body)
    : Code(code), Target(std::move(target)), Body(style::Sanitize(body.substr(0, kErrorBodyLimit))) {}

std::string StatusError::Message() const { return fmt::format("unexpected status {} for {}: {}", Code, Target, Body); }

Error NewStatusError(int code, std::string target, std::string_view body) {
  return Error(std::make_shared<StatusError>(code, std::move(target), body));
}

const StatusError* AsStatusError(const Error& err) { return err.As<StatusError>(); }

}  // namespace zolva::regerr
