// zolva policy custom: the group of the organization's own policies, and
// what its commands share: reading a manifest or Rego file, the printout of
// a created or updated policy, and the service's refusals as users read them.
#include <memory>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/gotext.h"
#include "base/rpc_status.h"
#include "commands/families.h"
#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/zolverr.h"
#include "policy/calls.h"
#include "policy/records.h"

namespace zolva::commands::policy {

namespace {

// Starts with a newline because manifestReadError appends it straight to the error text, which
// puts the hint on a line of its own.
constexpr char kManifestHint[] = "\nHint: if this is a raw Rego expression, use --expression instead of --file";

}  // namespace

// The read goes through files::ReadBounded with kMaxDocumentFileBytes as its limit. A failure
// comes back with "read " and the path put before it, so the user sees which file was meant.
Result<std::string> readPolicyFile(const std::string& path) {
  Result<std::string> text = files::ReadBounded(path, files::kMaxDocumentFileBytes, files::Confinement::OfNamed(path));
  if (!text.ok()) return Wrap(text.error(), "read " + path);
  return text;
}

// Calling rfind with position 0 can match only at the start of the message, so this is a prefix
// test. An error that merely mentions the phrase further on, or that came from reading the file,
// is returned unchanged and gets no hint.
Error manifestReadError(const Error& err) {
  if (err.Message().rfind("parse manifest: yaml:", 0) != 0) return err;
  return WrapText(err, err.Message() + kManifestHint);
}

// Turns a failed call into what the user reads, trying the most specific case first. An empty
// error passes through untouched. A permission refusal is replaced by kNotEntitled only when its
// message has the "not yet enabled" phrase; other refusals go to zolverr::Proto.
Error notEntitledOrProto(const Error& err) {
  if (!err) return err;
  std::optional<RpcStatus> status = FindRpcStatus(err);
  if (status && status->code == rpccode::kPermissionDenied &&
      status->message.find("custom policies are not yet enabled") != std::string::npos)
    return NewError(kNotEntitled);
  // When enrichWithFieldViolations returns nothing, control falls out of this block and the error
  // gets the general treatment below.
  if (status && status->code == rpccode::kInvalidArgument) {
    // A remote-call error that keeps the status but shows the violations
    // below its message, one a line.
    if (std::optional<std::string> enriched = engine::enrichWithFieldViolations(*status))
      return Error(std::make_shared<zolverr::ProtoError>(
          zolverr::ZolvaError(Error(), zolverr::kCodeRemoteCall, *enriched), *status));
  }
  return zolverr::Proto(err);
}

// JSON output returns before any text is printed, so the two forms don't mix. That path
// dereferences p.message, which must therefore be set. The verb lands at the end of the first
// line: "created" gives a line that ends in "created."
Status policyGateImpl::printPolicyMutation(std::string_view verb, const engine::PolicyRecord& p) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*p.message);
  auto clean = [](std::string_view s) { return style::SanitizeStripNewlines(s); };
  in().Println("Custom policy " + gotext::Quote(clean(p.name)) + " " + std::string(verb) + ".");
  in().Println("  Id: " + clean(p.id));
  in().Println("  Type: " + p.typeLabel);
  if (!p.description.empty()) in().Println("  Description: " + clean(p.description));
  if (!p.resourceType.empty()) in().Println("  Supported resource type: " + clean(p.resourceType));
  return OkStatus();
}

// The four subcommands share one policyGateImpl through the shared_ptr, which keeps it alive after
// this function returns.
std::unique_ptr<cli::Command> PolicyGateCustom() {
  auto impl = std::make_shared<policyGateImpl>();
  auto cmd = GroupNode(reserved::Custom, "Manage your custom policies.");
  cmd->long_help =
      "Validate, create, update and delete your organization's custom policies.\n\n"
      "A custom policy is a Rego expression paired with a single supported resource\n"
      "type and an optional parameter schema. Within an organization it is\n"
      "identified by its name and resource type together; the resource type is\n"
      "fixed at creation.";
  // The delete command calls the API without loading clients in its own run function, so it
  // depends on the pre-run installed here.
  installGroupPreRun(*cmd, impl);
  cmd->AddCommand(PolicyGateCustomValidate(impl));
  cmd->AddCommand(PolicyGateCustomCreate(impl));
  cmd->AddCommand(PolicyGateCustomUpdate(impl));
  cmd->AddCommand(PolicyGateCustomDelete(impl));
  return cmd;
}

}  // namespace zolva::commands::policy
