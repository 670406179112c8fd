// zolva libraries storage list: how much Libraries storage an
// organization's own uploads use, per ecosystem.
#include <memory>
#include <string>
#include <vector>

#include "commands/families.h"
#include "commands/libraries/libraries.h"
#include "commands/libraries/libraries_policy.h"
#include "commands/libraries/libraries_policy_impl.h"
#include "commands/options/libraries_storage.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/bytesize.h"
#include "frame/json_value_nlohmann.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "platform/facade/library_storage_usage.h"

namespace zolva::commands::libraries {

namespace {

namespace facade = platform::facade;

// Reports storage per ecosystem as a table or as JSON. LibraryStorage builds the parent command
// and installs the policy hook on the same libraryPolicyImpl that the list command reads when it
// runs. The list command checks the ecosystem word, then settles the organization, then asks the
// service, so a bad word costs neither a prompt nor a request. Text output prints a heading first
// and leaves the rows to the table helper, which strips newlines from names so that a row stays
// one line.
Status printStorageTable(Interactive& in, const std::vector<facade::EcosystemStorageUsage>& usages) {
  auto t = table::CreateStandardTable({"Ecosystem", "Storage", "Versions"}, in.Out);
  for (const facade::EcosystemStorageUsage& u : usages)
    t->Append({style::SanitizeStripNewlines(u.Ecosystem), bytesize::formatBytes(u.StorageBytes),
               std::to_string(u.VersionCount)});
  t->Render();
  return OkStatus();
}

// The option object is shared between the flag bindings and the closure, so the values parsed into
// it are still there when the command runs.
std::unique_ptr<cli::Command> listCommand(const std::shared_ptr<libraryPolicyImpl>& impl) {
  auto o = std::make_shared<options::LibraryStorageListOption>();
  auto cmd = policySubcommand(reserved::List,
                              {"[--ecosystem ECOSYSTEM]", "[--parent ORG]", policyOutputFragment()},
                              "List storage usage per ecosystem.");
  cmd->args = argrules::NoArgs;
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    Interactive& in = impl->in();
    // Stays empty without --ecosystem; with the flag it holds that one word, and the same list
    // serves both the check and the request.
    std::vector<std::string> ecosystems;
    if (!o->Ecosystem.empty()) ecosystems.push_back(o->Ecosystem);
    // A word the service cannot report on is refused before anything is asked.
    if (auto known = facade::StorageUsageEcosystemsOf(ecosystems); !known.ok()) return zolverr::Proto(known.error());
    ZOLVA_ASSIGN_OR_RETURN(facade::Group org,
                           in.Group().ValidateOrSelect(ctx, "Which organization's storage usage?", o->Group.Parent));
    auto usages = facade::GetLibraryStorageUsage(*in.Clients, ctx, org.ID, ecosystems);
    if (!usages.ok()) return zolverr::Proto(usages.error());
    // Returns ahead of the heading, so standard output holds the JSON document and nothing else.
    if (in.OutputFormat == "json") {
      return in.PrintJSON(RecordsJSON(*usages));
    }
    in.Printf("Library storage usage for {} ({})\n\n", style::SanitizeStripNewlines(org.Name), org.ID);
    return printStorageTable(in, *usages);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> LibraryStorage() {
  // One object is handed to both the hook and the list command; giving them separate ones would
  // leave the list without the state the hook prepares.
  auto impl = std::make_shared<libraryPolicyImpl>();
  auto cmd = GroupNode(reserved::Storage, "Show the storage your organization's uploads use in Libraries.");
  cmd->long_help =
      "Show how much Libraries storage your organization's own uploads use, per ecosystem. Only artifacts your "
      "organization uploaded count; Zolvane-built and mirrored upstream artifacts do not. Go is the only ecosystem "
      "that reports usage at present.";
  installLibraryPolicyHook(*cmd, impl);
  cmd->AddCommand(listCommand(impl));
  return cmd;
}

}  // namespace zolva::commands::libraries
