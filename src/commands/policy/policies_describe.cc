// zolva policy describe: one policy with its parameter schema and a
// ready-to-copy `zolva policy enable` line.
#include <memory>
#include <string>

#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "policy/records.h"

namespace zolva::commands::policy {

namespace {

// Used on names, ids and other values that belong on one line, so a line break in the data can't
// split a row.
std::string clean(const std::string& s) { return style::SanitizeStripNewlines(s); }

// Prints the name, a table of properties, the parameters and an example command, in that order.
// The description and resource type rows are left out when empty, while the id and type rows are
// always there.
void renderPolicyDescription(Interactive& in, const engine::PolicyRecord& p, std::string_view orgName) {
  in.Println("Policy: " + clean(p.name));
  // The empty header list makes this a plain two-column table of label and value.
  auto t = table::CreateStandardTable({}, in.Out);
  t->Append({"Id", clean(p.id)});
  if (!p.description.empty()) t->Append({"Description", clean(p.description)});
  t->Append({"Type", p.typeLabel});
  if (!p.resourceType.empty()) t->Append({"Resource Type", clean(p.resourceType)});
  t->Render();
  in.Println("");
  // The parameterized flag, not the number of rendered schemas, decides between "(none)" and the
  // list.
  if (!p.parameterized) {
    in.Println("Parameters: (none)");
  } else {
    in.Println("Parameters:");
    // A schema's lines: its own, then its range and default below it.
    for (const std::string& s : engine::renderParameterSchemas(p)) in.Printf("{}\n", style::KeepLines(s));
  }
  in.Println("");
  in.Println("Example:");
  // The organization's name is handed to the builder so that the example can fit the organization
  // the user is working in.
  in.Println("  " + engine::buildExampleCommand(p, orgName));
}

}  // namespace

// JSON prints the record's underlying message, which must be set, and leaves orgName unused. The
// text form works from the record's fields.
Status policyGateImpl::describePolicy(const engine::PolicyRecord& p, std::string_view orgName) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*p.message);
  renderPolicyDescription(in(), p, orgName);
  return OkStatus();
}

// A single command without a group around it, so it makes its own policyGateImpl. The closures
// share it and the options by shared_ptr, which keeps both alive until the command runs.
std::unique_ptr<cli::Command> PolicyGateDescribe() {
  auto impl = std::make_shared<policyGateImpl>();
  auto o = std::make_shared<options::PolicyGateDescribeOption>();
  auto cmd = std::make_unique<cli::Command>(
      reserved::Describe.Use({"--policy POLICY", "[--parent ORG]", outputFragment()}),
      "Describe a policy and its parameter schema.");
  cmd->aliases = reserved::Describe.Aliases();
  cmd->disable_flags_in_use_line = true;
  cmd->long_help =
      "Show the full definition of a policy: its description, type, resource type\n"
      "and the parameters it can be configured with. The output ends with an\n"
      "example `zolva policy enable` invocation to copy.\n\n"
      "Use it to discover what is configurable on a system policy before enabling it.";
  cmd->example = R"(  # Describe the cooldown policy
  zolva policy describe --policy cooldown --parent my-org

  # The full schema as JSON, for scripts
  zolva policy describe --policy cooldown --parent my-org -o json)";
  cmd->args = argrules::NoArgs;
  // No group installs a pre-run for this command, so it calls the shared PreRun itself.
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status { return impl->PreRun(c); };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    o->Group.Complete(c);
    // Resolved before the policy because its id is where the policy is looked up. Its name is used
    // again at the end, for the example line.
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->resolveOrgScope(ctx, o->Group.Parent));
    // The resource type is passed along with the argument, since a name alone may fit policies of
    // more than one type.
    ZOLVA_ASSIGN_OR_RETURN(engine::PolicyRecord p,
                           impl->resolvePolicyArgument(ctx, org.ID, o->Policy, o->ResourceType.ResourceType));
    return impl->describePolicy(p, org.Name);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::policy
