// The kinds of front matter finding and the result of one validation.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace zolva::skillspec {

// Fixed values, created once; findings are tested against them with Is.
const Error& ErrNameValidation();
const Error& ErrDescriptionValidation();
const Error& ErrCompatibilityValidation();
const Error& ErrAllowedToolsValidation();
const Error& ErrToolPatternValidation();

// One finding: its text alone, matching (and wrapping) its kind.
class ValidationError : public ErrorNode {
 public:
  ValidationError(Error kind, std::string message) : kind_(std::move(kind)), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override { return {kind_}; }
  bool Matches(const Error& target) const override { return target == kind_; }

 private:
  Error kind_;
  std::string message_;
};

Error NewValidationError(const Error& kind, std::string message);

struct ValidationResult {
  std::vector<zolva::Error> Errors;  // in the order found; callers may add their own
  std::vector<std::string> Warnings;

  bool HasErrors() const { return !Errors.empty(); }
  // Every error text joined with "; ".
  std::string Error() const;
  // The members of Errors that match `kind`, in order.
  std::vector<zolva::Error> ErrorsFor(const zolva::Error& kind) const;
};

}  // namespace zolva::skillspec
