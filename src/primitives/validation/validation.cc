#include "primitives/validation/validation.h"

#include "base/gotext.h"

namespace zolva::validation {

namespace {

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

// One error value for every refusal, so callers may test for it by identity.
const Error& InvalidNameError() {
  static const Error e = NewError("name must match " + gotext::Quote(kNamePattern));
  return e;
}

Status ValidateName(std::string_view name) {
  if (name.empty()) return InvalidNameError();
  for (char c : name) {
    if (!nameChar(c)) return InvalidNameError();
  }
  return OkStatus();
}

}  // namespace zolva::validation
