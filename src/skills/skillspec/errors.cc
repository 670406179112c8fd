#include "skills/skillspec/errors.h"

#include <memory>

namespace zolva::skillspec {

namespace {
const Error& kindValue(const char* text) {
  // Leaked on purpose: the values live for the whole process.
  return *new Error(NewError(text));
}
}  // namespace

const Error& ErrNameValidation() {
  static const Error& e = kindValue("name validation");
  return e;
}
const Error& ErrDescriptionValidation() {
  static const Error& e = kindValue("description validation");
  return e;
}
const Error& ErrCompatibilityValidation() {
  static const Error& e = kindValue("compatibility validation");
  return e;
}
const Error& ErrAllowedToolsValidation() {
  static const Error& e = kindValue("allowed-tools validation");
  return e;
}
const Error& ErrToolPatternValidation() {
  static const Error& e = kindValue("tool pattern validation");
  return e;
}

Error NewValidationError(const Error& kind, std::string message) {
  return Error(std::make_shared<ValidationError>(kind, std::move(message)));
}

std::string ValidationResult::Error() const {
  std::string out;
  for (size_t i = 0; i < Errors.size(); ++i) out += (i ? "; " : "") + Errors[i].Message();
  return out;
}

std::vector<zolva::Error> ValidationResult::ErrorsFor(const zolva::Error& kind) const {
  std::vector<zolva::Error> out;
  for (const zolva::Error& e : Errors) {
    if (Is(e, kind)) out.push_back(e);
  }
  return out;
}

}  // namespace zolva::skillspec
