/*
 * Holds the fixed error values that name the kinds of finding, and builds and selects findings by
 * them. NewValidationError ties a message to one kind; ErrorsFor later picks findings out by that
 * kind, so callers need not compare message texts.
 */
#include "skills/skillspec/errors.h"

#include <memory>

namespace zolva::skillspec {

namespace {

// Each value is an index into the array in kindError, so both must keep the same order, and a new
// kind needs an entry in both and a larger array size.
enum Kind { kName, kDescription, kCompatibility, kAllowedTools, kToolPattern };

// Created once and never freed: the values live as long as the process.
const Error& kindError(Kind kind) {
  static const Error* all = new Error[5]{NewError("name validation"), NewError("description validation"),
                                         NewError("compatibility validation"), NewError("allowed-tools validation"),
                                         NewError("tool pattern validation")};
  return all[kind];
}

}  // namespace

const Error& ErrNameValidation() { return kindError(kName); }
const Error& ErrDescriptionValidation() { return kindError(kDescription); }
const Error& ErrCompatibilityValidation() { return kindError(kCompatibility); }
const Error& ErrAllowedToolsValidation() { return kindError(kAllowedTools); }
const Error& ErrToolPatternValidation() { return kindError(kToolPattern); }

Error NewValidationError(const Error& kind, std::string message) {
  return Error(std::make_shared<ValidationError>(kind, std::move(message)));
}

std::string ValidationResult::Error() const {
  std::string out;
  // Two findings "a" and "b" give "a; b"; none gives an empty string.
  for (size_t i = 0; i < Errors.size(); ++i) out += (i ? "; " : "") + Errors[i].Message();
  return out;
}

// The type is written zolva::Error because plain Error names the method inside this struct.
std::vector<zolva::Error> ValidationResult::ErrorsFor(const zolva::Error& kind) const {
  std::vector<zolva::Error> out;
  for (const zolva::Error& e : Errors) {
    if (Is(e, kind)) out.push_back(e);
  }
  return out;
}

}  // namespace zolva::skillspec
