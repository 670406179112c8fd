// The family object that the `libraries policy`, `libraries cache` and
// `libraries packages` groups each hold, the pre-run hook that fills it, the
// run preamble of their commands, and what several of them print: policy
// listings, bindings, binding modes, ecosystems and blocked-package rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/command.h"
#include "cmdkit/reference_shown.h"
#include "commands/options/options.h"
#include "frame/interactive.h"
#include "platform/facade/groups.h"
#include "platform/facade/library_policies.h"

namespace zolva::commands::libraries {

namespace facade = ::zolva::platform::facade;

// Policy names by policy id, or why the policies could not be listed.
using PolicyNames = Looked<std::map<std::string, std::string>>;

class libraryPolicyImpl {
 public:
  Interactive& in() { return *interactive_; }

  // The group's pre-run: Impl with its clients, formats table and json (any
  // other --output warns and falls back to the table), the organization
  // picker limited to organizations.
  void PreRun(cli::Command& cmd);

  // The start of every run on an organization: clients loaded, --parent
  // completed from the configured default, `checks` (the command's own
  // refusals, before any prompt or call), then the organization chosen.
  Result<facade::Group> preamble(cli::Command& cmd, options::GroupOption& group,
                                 const std::function<Status()>& checks = {});

  // The facade the family calls the platform through.
  facade::Clients& api();

  // The SYSTEM policies and the organization's own, every page; another
  // organization's are dropped and total_count counts what is kept.
  Result<facade::CountedLibraryPage<facade::LibraryPolicy>> listPolicies(const Context& ctx,
                                                                         std::string_view parentID);
  // The first policy whose name or id is `ref` exactly.
  Result<facade::LibraryPolicy> resolvePolicy(const Context& ctx, std::string_view parentID, std::string_view ref);

  Status printBinding(std::string_view header, const facade::LibraryPolicyBinding& binding);
  // `names` maps policy ids to the names shown; when the policies could not
  // be listed, each binding shows its policy's id and why.
  Status printBindingList(const facade::CountedLibraryPage<facade::LibraryPolicyBinding>& list,
                          const PolicyNames& names);
  // A line about what was done: standard output, or the error stream under
  // -o json so that standard output holds JSON or nothing.
  void notice(std::string_view line);

 private:
  std::unique_ptr<Interactive> interactive_;
};

// Installs the family hook as `group`'s persistent pre-run.
void installLibraryPolicyHook(cli::Command& group, const std::shared_ptr<libraryPolicyImpl>& impl);

// Whether a create was refused because the binding exists.
bool isAlreadyExists(const Error& err);

// The API's numbers (libraries/ecosystem_table/libraries_enums.h).
// The empty value is UNKNOWN; otherwise a visible ecosystem by name or alias.
Result<int> parseEcosystem(std::string_view value);
Error invalidEcosystemErr(std::string_view value);
Result<int> parseBindingMode(std::string_view value);
// ENFORCE, PREVIEW, or the enumeration's own name (its number when unknown).
std::string bindingModeDisplay(int mode);
std::string ecosystemName(int ecosystem);

// "2025-03-07 09:05" in UTC; "-" when unset.
std::string formatTimestamp(const Time& t);
struct DecomposedPurl {
  std::string name, version;
};
DecomposedPurl decomposePurl(std::string_view purl);
std::string formatUnblocks(const facade::LibraryPolicyBlockEvent& event);
// PACKAGE, VERSION, REASON, ATTEMPTED, UNBLOCKS, COUNT.
std::vector<std::string> blockEventToRow(const facade::LibraryPolicyBlockEvent& event);

}  // namespace zolva::commands::libraries
