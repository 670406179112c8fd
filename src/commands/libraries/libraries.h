// The `libraries` family: its commands and the helpers they share.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "cli/command.h"

namespace zolva::commands::libraries {

std::unique_ptr<cli::Command> VerifyCmd();
std::unique_ptr<cli::Command> UpdateHashesCmd();
std::unique_ptr<cli::Command> RemediateCmd();
std::unique_ptr<cli::Command> LibraryPolicy();
std::unique_ptr<cli::Command> LibraryEntitlements();
std::unique_ptr<cli::Command> LibraryPackages();
std::unique_ptr<cli::Command> LibraryCache();
std::unique_ptr<cli::Command> LibraryStorage();
std::unique_ptr<cli::Command> InventoryCmd();
std::unique_ptr<cli::Command> LibrariesGo();

// A libraries failure that knows how the user can mend it.
class LibrariesError : public ErrorNode {
 public:
  LibrariesError(std::string message, std::string details, std::vector<std::string> remedies, Error cause = {})
      : message_(std::move(message)), details_(std::move(details)), remedies_(std::move(remedies)),
        cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override;
  const std::string& details() const { return details_; }
  const std::vector<std::string>& remedies() const { return remedies_; }
  const Error& cause() const { return cause_; }

 private:
  std::string message_, details_;
  std::vector<std::string> remedies_;
  Error cause_;
};

// What the user can do about `err`, for a person to read after the error's
// own text (which it does not repeat): a libraries error's details and
// remedies, a hint matched on the text, or how to ask for more; empty for
// no error. Text from servers and files is cleaned. `verbose` (the
// command's --verbose, or a log level of info and below) adds the cause,
// and without it the advice says how to ask for it.
std::string errorGuidance(const Error& err, bool verbose);

// How a registry URL from the command line is checked before any request
// (and so before any credential) goes to it.
struct RegistryURLRules {
  // The advice of the refusal of credentials embedded in the URL; empty:
  // the family's usual advice for the flag.
  std::string credentialAdvice;
  // Plain http only to the loopback interface.
  bool httpLoopbackOnly = false;
};
// `flag` is the flag's name without dashes; an empty value passes.
Status validateLibrariesRegistryURL(std::string_view flag, std::string_view value, const RegistryURLRules& rules = {});

}  // namespace zolva::commands::libraries
