#include "commands/libraries/libraries_policy_impl.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/purl.h"
#include "base/rpc_status.h"
#include "frame/logger.h"
#include "cmdkit/group_picker.h"
#include "frame/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"
#include "platform/libraries/paging_v1.h"
#include "sdk/uidp/uidp.h"

namespace zolva::commands::libraries {

namespace {

std::string lowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "A", "A, or B", "A, B, or C".
std::string orList(const std::vector<std::string>& names) {
  if (names.size() < 2) return names.empty() ? "" : names[0];
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) out += names[i] + ", ";
  return out + "or " + names.back();
}

std::tm utcOf(const google::protobuf::Timestamp& t) {
  std::time_t secs = static_cast<std::time_t>(t.seconds());
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

void libraryPolicyImpl::PreRun(cli::Command& cmd) {
  Impl impl = NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  interactive_ = std::make_unique<Interactive>(impl);
  interactive_->setFormats({"table", "json"});
  interactive_->normalizeOutputFormat();
  interactive_->Group().SetShowOrgsOnly(true);
}

void installLibraryPolicyHook(cli::Command& group, const std::shared_ptr<libraryPolicyImpl>& impl) {
  group.persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    impl->PreRun(c);
    return OkStatus();
  };
}

Result<platform::facade::Group> libraryPolicyImpl::preamble(cli::Command& cmd, options::GroupOption& group,
                                                            const std::function<Status()>& checks) {
  const Context& ctx = cmd.GetContext();
  in().LoadZolvaneClientsOrDie(ctx);
  group.Complete(cmd);
  if (checks) ZOLVA_RETURN_IF_ERROR(checks());
  return in().Group().ValidateOrSelect(ctx, "Which organization?", group.Parent);
}

platform::librariesv1::Clients& libraryPolicyImpl::api() { return in().Clients->V1().Libraries(); }

Result<lib::LibraryPolicyList> libraryPolicyImpl::listPolicies(const Context& ctx, std::string_view parentID) {
  const std::string root(uidp::Root(parentID));
  lib::LibraryPolicyFilter filter;
  filter.set_parent_id(root);
  auto all = platform::librariesv1::ListPoliciesAll(ctx, api().LibraryPolicies(), filter,
                                                    in().Clients->V1().Connection());
  if (!all.ok()) return zolverr::Proto(all.error());
  lib::LibraryPolicyList kept;
  for (lib::LibraryPolicy& p : *all->mutable_items()) {
    if (p.policy_type() == lib::LIBRARY_POLICY_TYPE_SYSTEM || uidp::Root(p.id()) == root)
      *kept.add_items() = std::move(p);
  }
  kept.set_total_count(kept.items_size());
  return kept;
}

Result<lib::LibraryPolicy> libraryPolicyImpl::resolvePolicy(const Context& ctx, std::string_view parentID,
                                                            std::string_view ref) {
  ZOLVA_ASSIGN_OR_RETURN(lib::LibraryPolicyList list, listPolicies(ctx, parentID));
  for (const lib::LibraryPolicy& p : list.items())
    if (p.name() == ref || p.id() == ref) return p;
  return Errorf("policy {} not found under organization {}", gotext::Quote(ref), parentID);
}

Status libraryPolicyImpl::printBinding(std::string_view header, const lib::LibraryPolicyBinding& b) {
  if (in().OutputFormat == "json") return in().PrintProtoJSON(b);
  in().Println(header);
  in().Println("  Binding ID: " + style::SanitizeStripNewlines(b.id()));
  in().Println("  Policy: " + style::SanitizeStripNewlines(b.policy()));
  in().Println("  Ecosystem: " + ecosystemName(b.ecosystem()));
  in().Println("  Mode: " + bindingModeDisplay(b.mode()));
  return OkStatus();
}

Status libraryPolicyImpl::printBindingList(const lib::LibraryPolicyBindingList& list,
                                           const std::map<std::string, std::string>& names) {
  if (list.items().empty()) {
    in().Info("No Libraries policies are currently enabled.\n");
    return OkStatus();
  }
  if (in().OutputFormat == "json") return in().PrintProtoJSON(list);
  const std::vector<std::string> headers{"BINDING ID", "POLICY", "ECOSYSTEM", "MODE"};
  auto t = table::CreateStandardTable(headers, *in().Out);
  for (const lib::LibraryPolicyBinding& b : list.items()) {
    auto name = names.find(b.policy());
    t->Append({style::SanitizeStripNewlines(b.id()),
               style::SanitizeStripNewlines(name == names.end() ? b.policy() : name->second),
               ecosystemName(b.ecosystem()), bindingModeDisplay(b.mode())});
  }
  t->Render();
  return OkStatus();
}

void libraryPolicyImpl::notice(std::string_view line) {
  if (in().OutputFormat == "json") in().Info(std::string(line) + "\n");
  else in().Println(line);
}

bool isAlreadyExists(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kAlreadyExists;
}

Result<lib::Ecosystem> parseEcosystem(std::string_view value) {
  if (value.empty()) return lib::UNKNOWN;
  lib::Ecosystem e;
  if (!zolva::libraries::LookupLibraryEcosystem(value, &e)) return invalidEcosystemErr(value);
  return e;
}

Error invalidEcosystemErr(std::string_view value) {
  std::vector<std::string> names = zolva::libraries::LibraryEcosystemNames();
  std::sort(names.begin(), names.end());
  return Errorf("invalid ecosystem {}: must be {}", gotext::Quote(value), orList(names));
}

Result<lib::LibraryPolicyBindingMode> parseBindingMode(std::string_view value) {
  const std::string upper = gotext::ToUpper(value);
  if (upper == "ENFORCE" || upper == "ENFORCED") return lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED;
  if (upper == "PREVIEW" || upper == "LOG") return lib::LIBRARY_POLICY_BINDING_MODE_LOG;
  if (upper == "DRY_RUN" || upper == "DRY-RUN" || upper == "DRYRUN")
    return Errorf("invalid mode {}: DRY_RUN was renamed to PREVIEW", gotext::Quote(value));
  return Errorf("invalid mode {}: must be ENFORCE or PREVIEW", gotext::Quote(value));
}

std::string bindingModeDisplay(int mode) {
  if (mode == lib::LIBRARY_POLICY_BINDING_MODE_ENFORCED) return "ENFORCE";
  if (mode == lib::LIBRARY_POLICY_BINDING_MODE_LOG) return "PREVIEW";
  if (lib::LibraryPolicyBindingMode_IsValid(mode))
    return lib::LibraryPolicyBindingMode_Name(static_cast<lib::LibraryPolicyBindingMode>(mode));
  return std::to_string(mode);
}

std::string ecosystemName(int ecosystem) {
  if (lib::Ecosystem_IsValid(ecosystem)) return lib::Ecosystem_Name(static_cast<lib::Ecosystem>(ecosystem));
  return std::to_string(ecosystem);
}

std::string formatTimestamp(const google::protobuf::Timestamp* t) {
  if (!t) return "-";
  std::tm tm = utcOf(*t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

DecomposedPurl decomposePurl(std::string_view text) {
  Result<purl::PackageURL> p = purl::Parse(text);
  if (!p.ok()) return {std::string(text), ""};
  return {p->namespace_.empty() ? p->name : p->namespace_ + "/" + p->name, p->version};
}

std::string formatUnblocks(const lib::LibraryPolicyBlockEvent& event) {
  const std::string reason = lowerCase(event.reason());
  if (reason == "policy") return "never (policy)";
  if (reason == "malware") return "never (flagged)";
  if (!event.has_unblocks_at()) return "-";
  std::tm tm = utcOf(event.unblocks_at());
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::vector<std::string> blockEventToRow(const lib::LibraryPolicyBlockEvent& event) {
  DecomposedPurl p = decomposePurl(event.purl());
  return {style::SanitizeStripNewlines(p.name),
          style::SanitizeStripNewlines(p.version),
          style::SanitizeStripNewlines(event.reason()),
          formatTimestamp(event.has_first_blocked_at() ? &event.first_blocked_at() : nullptr),
          formatUnblocks(event),
          std::to_string(event.attempt_count())};
}

}  // namespace zolva::commands::libraries
