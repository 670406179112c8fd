/*
 * Prepares the shared state of the policy commands, resolves their arguments and renders their
 * results. The pre-run hook must come first, because it creates the Interactive object that in()
 * dereferences; preamble then loads the clients that api() hands out. Policy lookups go through
 * one listing, and facade errors are converted on the way out. The free functions below hold no
 * state: they turn flag text into API numbers, and numbers, times and package URLs back into text.
 */
#include "commands/libraries/libraries_policy_impl.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/purl.h"
#include "base/rpc_status.h"
#include "frame/logger.h"
#include "cmdkit/group_picker.h"
#include "base/sanitize.h"
#include "frame/table.h"
#include "frame/zolverr.h"
#include "libraries/ecosystem_table/libraries_ecosystems.h"
#include "libraries/ecosystem_table/libraries_enums.h"

namespace zolva::commands::libraries {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowerCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "A", "A, or B", "A, B, or C".
std::string orList(const std::vector<std::string>& names) {
  // A single name stands alone; from two on, the loop puts a comma after each name but the last,
  // which follows "or".
  if (names.size() < 2) return names.empty() ? "" : names[0];
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) out += names[i] + ", ";
  return out + "or " + names.back();
}

namespace v1enum = ::zolva::libraries::v1enum;

// gmtime_r fills the local tm, so no static buffer is shared between threads and the machine's
// time zone plays no part.
std::tm utcOf(const Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.sec);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

// Replaces interactive_ on each call. The accepted formats are set before normalizeOutputFormat,
// which has to know them to judge the --output value.
void libraryPolicyImpl::PreRun(cli::Command& cmd) {
  Impl impl = NewImplWithClientsOrDie(cmd.GetContext(), cmd.InOrStdin(), cmd.OutOrStdout(), cmd.ErrOrStderr());
  interactive_ = std::make_unique<Interactive>(impl);
  interactive_->setFormats({"table", "json"});
  interactive_->normalizeOutputFormat();
  interactive_->Group().SetShowOrgsOnly(true);
}

void installLibraryPolicyHook(cli::Command& group, const std::shared_ptr<libraryPolicyImpl>& impl) {
  // The closure shares ownership of impl, so the object lives as long as the group that may call
  // the hook.
  group.persistent_pre_run = [impl](cli::Command& c, const cli::Args&) -> Status {
    impl->PreRun(c);
    return OkStatus();
  };
}

Result<facade::Group> libraryPolicyImpl::preamble(cli::Command& cmd, options::GroupOption& group,
                                                            const std::function<Status()>& checks) {
  const Context& ctx = cmd.GetContext();
  in().LoadZolvaneClientsOrDie(ctx);
  group.Complete(cmd);
  // Runs after group.Complete and before the choice of organization, so a failing check returns
  // without a prompt. An empty function means the command has nothing to check.
  if (checks) ZOLVA_RETURN_IF_ERROR(checks());
  return in().Group().ValidateOrSelect(ctx, "Which organization?", group.Parent);
}

facade::Clients& libraryPolicyImpl::api() { return *in().Clients; }

Result<facade::CountedLibraryPage<facade::LibraryPolicy>> libraryPolicyImpl::listPolicies(const Context& ctx,
                                                                                          std::string_view parentID) {
  auto kept = facade::ListOrganizationLibraryPolicies(api(), ctx, parentID);
  if (!kept.ok()) return zolverr::Proto(kept.error());
  return kept;
}

// Compares case-sensitively and takes the first hit in listing order. Name and id are tested
// together on each policy, so an earlier policy named like a later one's id wins.
Result<facade::LibraryPolicy> libraryPolicyImpl::resolvePolicy(const Context& ctx, std::string_view parentID,
                                                               std::string_view ref) {
  ZOLVA_ASSIGN_OR_RETURN(auto list, listPolicies(ctx, parentID));
  for (const facade::LibraryPolicy& p : list.Items)
    if (p.Name == ref || p.ID == ref) return p;
  return Errorf("policy {} not found under organization {}", gotext::Quote(ref), parentID);
}

Status libraryPolicyImpl::printBinding(std::string_view header, const facade::LibraryPolicyBinding& b) {
  // JSON is the service's reply alone, without the header; b.Reply must be set, as it is
  // dereferenced.
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*b.Reply);
  in().Println(header);
  // Newlines are stripped from the service's strings so that each value keeps to its own line.
  in().Println("  Binding ID: " + style::SanitizeStripNewlines(b.ID));
  in().Println("  Policy: " + style::SanitizeStripNewlines(b.Policy));
  in().Println("  Ecosystem: " + ecosystemName(b.Ecosystem));
  in().Println("  Mode: " + bindingModeDisplay(b.Mode));
  return OkStatus();
}

Status libraryPolicyImpl::printBindingList(const facade::CountedLibraryPage<facade::LibraryPolicyBinding>& list,
                                           const PolicyNames& names) {
  // Emptiness is tested before the format, so an empty list gives the state line under json as
  // well, and no JSON.
  if (list.Items.empty()) {
    in().StateInfo("No Libraries policies are currently enabled.\n");
    return OkStatus();
  }
  if (in().OutputFormat == "json") return in().PrintProtoJSON(*list.Reply);
  const std::vector<std::string> headers{"BINDING ID", "POLICY", "ECOSYSTEM", "MODE"};
  auto t = table::CreateStandardTable(headers, in().Out);
  for (const facade::LibraryPolicyBinding& b : list.Items) {
    auto name = names.value.find(b.Policy);
    // A policy missing from the map is shown by its id, which also covers the case where the
    // listing failed and left no names.
    std::string policy = style::SanitizeStripNewlines(name == names.value.end() ? b.Policy : name->second);
    if (!names.failure.empty()) policy += " " + FailureNote("policy", names.failure);
    t->Append({style::SanitizeStripNewlines(b.ID), policy, ecosystemName(b.Ecosystem), bindingModeDisplay(b.Mode)});
  }
  t->Render();
  return OkStatus();
}

void libraryPolicyImpl::notice(std::string_view line) {
  // The line is passed as an argument and not as the format, so braces in it are printed as they
  // are.
  if (in().OutputFormat == "json") in().StateInfof("{}\n", line);
  else in().Println(line);
}

// An error that carries no RPC status counts as some other failure.
bool isAlreadyExists(const Error& err) {
  std::optional<RpcStatus> status = FindRpcStatus(err);
  return status && status->code == rpccode::kAlreadyExists;
}

Result<int> parseEcosystem(std::string_view value) {
  // No value is not an error here: unknown is what ecosystemMatches treats as matching everything.
  if (value.empty()) return v1enum::kEcosystemUnknown;
  int e;
  // e has no value until the lookup succeeds, so it is read only after this test.
  if (!zolva::libraries::LookupLibraryEcosystem(value, &e)) return invalidEcosystemErr(value);
  return e;
}

Error invalidEcosystemErr(std::string_view value) {
  // Sorted, so the message does not depend on the order of the ecosystem table.
  std::vector<std::string> names = zolva::libraries::LibraryEcosystemNames();
  std::sort(names.begin(), names.end());
  return Errorf("invalid ecosystem {}: must be {}", gotext::Quote(value), orList(names));
}

// Accepts any letter case, so "log" and "Preview" give the same mode. The former DRY_RUN spellings
// get a message naming their replacement, and errors quote the value as typed. Empty input is
// refused, so callers with a default must test for the flag first.
Result<int> parseBindingMode(std::string_view value) {
  const std::string upper = gotext::ToUpper(value);
  if (upper == "ENFORCE" || upper == "ENFORCED") return v1enum::kBindingModeEnforced;
  if (upper == "PREVIEW" || upper == "LOG") return v1enum::kBindingModeLog;
  if (upper == "DRY_RUN" || upper == "DRY-RUN" || upper == "DRYRUN")
    return Errorf("invalid mode {}: DRY_RUN was renamed to PREVIEW", gotext::Quote(value));
  return Errorf("invalid mode {}: must be ENFORCE or PREVIEW", gotext::Quote(value));
}

// Prints the words parseBindingMode accepts, so a mode shown to the user can be typed back.
std::string bindingModeDisplay(int mode) {
  if (mode == v1enum::kBindingModeEnforced) return "ENFORCE";
  if (mode == v1enum::kBindingModeLog) return "PREVIEW";
  return v1enum::BindingModeName(mode);
}

std::string ecosystemName(int ecosystem) { return v1enum::EcosystemName(ecosystem); }

std::string formatTimestamp(const Time& t) {
  if (!t.set) return "-";
  std::tm tm = utcOf(t);
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min);
}

DecomposedPurl decomposePurl(std::string_view text) {
  Result<purl::PackageURL> p = purl::Parse(text);
  if (!p.ok()) return {std::string(text), ""};
  return {p->namespace_.empty() ? p->name : p->namespace_ + "/" + p->name, p->version};
}

// The reason is tested before the date: a policy or malware block reads "never" even when
// UnblocksAt is set. Other reasons show the UTC day, or "-" without one.
std::string formatUnblocks(const facade::LibraryPolicyBlockEvent& event) {
  const std::string reason = lowerCase(event.Reason);
  if (reason == "policy") return "never (policy)";
  if (reason == "malware") return "never (flagged)";
  if (!event.UnblocksAt.set) return "-";
  std::tm tm = utcOf(event.UnblocksAt);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::vector<std::string> blockEventToRow(const facade::LibraryPolicyBlockEvent& event) {
  DecomposedPurl p = decomposePurl(event.Purl);
  // Cells are matched to columns by position, so their order must follow the table's headers. Only
  // text taken from the event is sanitized; the other cells are built here from numbers and fixed
  // words.
  return {style::SanitizeStripNewlines(p.name),
          style::SanitizeStripNewlines(p.version),
          style::SanitizeStripNewlines(event.Reason),
          formatTimestamp(event.FirstBlockedAt),
          formatUnblocks(event),
          std::to_string(event.AttemptCount)};
}

}  // namespace zolva::commands::libraries
