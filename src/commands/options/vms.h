// The flag sets of the `vms` commands and the reading of their reference
// argument against the configured default group.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/vms/reference.h"

namespace zolva::cli {
class Command;
}

namespace zolva::options {

struct ListVMsOptions {
  std::string ReferenceInput;  // as typed; may be empty
  bool Recursive = false;
  bool Root = false;
  commands::vms::Reference Ref;

  void AddFlags(cli::Command& cmd);
  // Puts the default group in front unless --root, then parses into Ref.
  Status ParseReference();
};

struct GetVMsOptions {
  std::string ReferenceInput;
  std::string ArtifactType;
  std::string Platform;
  bool Extract = false;
  std::string Output;  // a file path, "-" for standard output
  commands::vms::Reference Ref;

  void AddFlags(cli::Command& cmd);
  // A reference without "/" is taken within the default group.
  Status ParseReference();
};

}  // namespace zolva::options
