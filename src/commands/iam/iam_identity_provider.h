// What the `iam identity-providers` family shares with its SCIM and
// group-mapping sub-commands: the family object, filled before every
// sub-command, and the builders of the two sub-trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "frame/interactive.h"
#include "frame/json_value_nlohmann.h"
#include "frame/table.h"
#include "platform/facade/groups.h"
#include "platform/facade/identity_providers.h"

namespace zolva::commands::iam {

struct identityProviderImpl {
  std::unique_ptr<Interactive> in;
  std::optional<platform::facade::Group> parent;  // chosen by create's pre-run

  // A fresh command context with its clients (aborts on failure).
  Status PreRun(cli::Command& cmd);
  platform::facade::IdentityProvidersClient& Providers();

 private:
  std::shared_ptr<platform::facade::IdentityProvidersClient> providers_;
};

// `scim`: the token, users, groups, enable and disable commands.
std::unique_ptr<cli::Command> IdentityProviderScim(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimTokenGroup(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimUsersGroup(const std::shared_ptr<identityProviderImpl>& impl);
std::unique_ptr<cli::Command> scimGroupsGroup(const std::shared_ptr<identityProviderImpl>& impl);
// The argument rule of the SCIM list commands: at most one provider.
Status atMostOneProvider(cli::Command& cmd, const cli::Args& args);
Error formatNotImplemented(const std::string& format);

// A SCIM listing by output format: one JSON array (null for none), or the
// standard table with a row of cells made by `row` for each record.
template <class Record, class Row>
Status outputScimRecords(Interactive& in, const std::vector<Record>& records, const std::vector<std::string>& header,
                         Row row) {
  const std::string& format = in.OutputFormat;
  if (format == "json") {
    if (records.empty()) return in.PrintJSON(JSONValue(nullptr));
    return in.PrintJSON(RecordsJSON(records));
  }
  if (!format.empty() && format != "table") return formatNotImplemented(format);
  auto t = table::CreateStandardTable(header, in.Out);
  for (const Record& r : records) t->Append(row(r));
  t->Render();
  return OkStatus();
}

// `group-mappings`: create, list and delete for one provider.
std::unique_ptr<cli::Command> IdentityProviderGroupMappings(const std::shared_ptr<identityProviderImpl>& impl);

}  // namespace zolva::commands::iam
