// zolva policy describe: one policy with its parameter schema and a
// ready-to-copy `zolva policy enable` line.
#include <memory>
#include <string>

#include "commands/policy/policy.h"
#include "commands/reserved/reserved.h"
#include "frame/argrules.h"
#include "cmdkit/group_picker.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "policy/listing.h"
#include "policy/resource_types.h"
#include "policy/rowkeys.h"
#include "base/gotext.h"
#include "zolvane/platform/policies/v1/policies.platform.pb.h"

namespace zolva::commands::policy {

namespace {

std::string typeLabel(pv1::ParameterType type) {
  switch (type) {
    case pv1::PARAMETER_TYPE_STRING: return "STRING";
    case pv1::PARAMETER_TYPE_INTEGER: return "INTEGER";
    case pv1::PARAMETER_TYPE_STRING_LIST: return "STRING_LIST";
    case pv1::PARAMETER_TYPE_BOOLEAN: return "BOOLEAN";
    default: return engine::parameterTypeName(type);
  }
}

std::string clean(const std::string& s) { return style::SanitizeStripNewlines(s); }

void renderPolicyDescription(Interactive& in, const pv1::Policy& p, std::string_view orgName) {
  in.Println("Policy: " + clean(p.name()));
  auto t = table::CreateStandardTable({}, *in.Out);
  t->Append({"Id", clean(p.id())});
  if (!p.description().empty()) t->Append({"Description", clean(p.description())});
  t->Append({"Type", engine::policyTypeLabel(p.policy_type())});
  std::string resource = engine::policyResourceType(p);
  if (!resource.empty()) t->Append({"Resource Type", clean(resource)});
  t->Render();
  in.Println("");
  if (p.parameter_schemas().empty()) {
    in.Println("Parameters: (none)");
  } else {
    in.Println("Parameters:");
    for (const pv1::ParameterSchema& s : p.parameter_schemas()) in.Println(renderParameterSchema(s));
  }
  in.Println("");
  in.Println("Example:");
  in.Println("  " + buildExampleCommand(p, orgName));
}

}  // namespace

std::string renderParameterSchema(const pv1::ParameterSchema& s) {
  std::vector<std::string> labels{typeLabel(s.type())};
  if (s.required()) labels.push_back("required");
  if (s.deprecated()) labels.push_back("deprecated");
  std::vector<std::string> lines{"  - " + clean(s.name()) + " (" + gotext::Join(labels, ", ") + ")"};
  if (!s.description().empty()) lines.push_back("      Description: " + clean(s.description()));
  if (s.has_minimum() || s.has_maximum()) {
    std::string lo = s.has_minimum() ? clean(engine::formatParamValue(s.minimum())) : "*";
    std::string hi = s.has_maximum() ? clean(engine::formatParamValue(s.maximum())) : "*";
    lines.push_back("      Range: " + lo + " to " + hi);
  }
  if (s.has_default_()) lines.push_back("      Default: " + clean(engine::formatParamValue(s.default_())));
  if (s.allowed_values_size() > 0) {
    std::vector<std::string> allowed;
    for (const auto& v : s.allowed_values()) allowed.push_back(clean(engine::formatParamValue(v)));
    lines.push_back("      Allowed: " + gotext::Join(allowed, ", "));
  }
  return gotext::Join(lines, "\n");
}

std::string buildExampleCommand(const pv1::Policy& p, std::string_view orgName) {
  std::vector<std::string> words{"zolva policy enable", "--policy=" + clean(p.name()),
                                 "--parent=" + clean(std::string(orgName)), "--mode=ENFORCE"};
  for (const pv1::ParameterSchema& s : p.parameter_schemas())
    if (!s.deprecated()) words.push_back("--param=" + clean(s.name()) + "=" + clean(engine::exampleParamValue(s)));
  return gotext::Join(words, " ");
}

Status policyGateImpl::describePolicy(const pv1::Policy& p, std::string_view orgName) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(p);
  renderPolicyDescription(in(), p, orgName);
  return OkStatus();
}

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
  cmd->pre_run = [impl](cli::Command& c, const cli::Args&) -> Status { return impl->PreRun(c); };
  cmd->run = [impl, o](cli::Command& c, const cli::Args&) -> Status {
    const Context& ctx = c.GetContext();
    o->Group.Complete(c);
    ZOLVA_ASSIGN_OR_RETURN(platform::facade::Group org, impl->resolveOrgScope(ctx, o->Group.Parent));
    ZOLVA_ASSIGN_OR_RETURN(pv1::Policy p,
                           impl->resolvePolicyArgument(ctx, org.ID, o->Policy, o->ResourceType.ResourceType));
    return impl->describePolicy(p, org.Name);
  };
  o->AddFlags(*cmd);
  return cmd;
}

}  // namespace zolva::commands::policy
