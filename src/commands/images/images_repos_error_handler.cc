// The registry's known refusals of a customisation, as messages a user can act on.
#include "base/rpc_status.h"
#include "commands/images/images.h"
#include "frame/zolverr.h"

namespace zolva::commands::images {

namespace {

// `contains` is matched as a case-sensitive substring anywhere in the status message, so text
// around it does not matter. `message` then replaces the error text as a whole.
struct knownRefusal {
  const char* contains;
  const char* message;
};

// Scanned from top to bottom and the first match wins, so where one entry's text would contain
// another's, the longer one has to come first.
constexpr knownRefusal kRefusals[] = {
    {"custom_overlay.certificates is not allowed",
     "You are not entitled to use Custom Certificates.\n\nTo enable this feature, contact your Customer Success "
     "Team. To proceed without\nthis feature, remove the certificates section from your configuration."},
    {"no repo instance found",
     "The image you are trying to work with is not found.\n\nMake sure that the name you provided is correct and "
     "that you are entitled to use it."},
    {"custom_overlay.contents.runtime_repositories is not allowed",
     "Custom runtime repository support is an early-access feature that is being tested with a subset of "
     "customers.\n\nIf you are interested in early access, contact your Customer Success Team. To proceed without "
     "this feature, remove the runtime_repositories section from your configuration."},
    {"using custom_overlay.contents.runtime_keyring is not allowed",
     "Custom runtime keyring support is an early-access feature that is being tested with a subset of "
     "customers.\n\nIf you are interested in early access, contact your Customer Success Team. To proceed without "
     "this feature, remove the runtime_keyring section from your configuration."},
};

}  // namespace

// Success and errors that carry no RPC status come back unchanged, since there is no registry
// message to compare.
Error transformRegistryError(const Error& err) {
  if (!err) return err;
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (!status) return err;
  for (const knownRefusal& refusal : kRefusals) {
    // Only the table's text goes into the new error; the registry's own wording and the status in
    // `err` are not passed along.
    if (status->message.find(refusal.contains) != std::string::npos) return NewError(refusal.message);
  }
  // No entry matched: the error still goes through the general RPC conversion, so an unfamiliar
  // refusal is reported too.
  return zolverr::Proto(err);
}

}  // namespace zolva::commands::images
