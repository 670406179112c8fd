/*
 * Turns a list of refusals into text for people. Report counts the refusals and the distinct
 * rules, then hands both to ReportOfFirst, which groups by rule and message and asks Fix for the
 * line that closes each group. A caller that holds only part of the refusals calls ReportOfFirst
 * directly and supplies the full counts itself. Rule ids are matched byte for byte, so the ids
 * here must equal the ones passed to the linter's refuse calls.
 */
#include "checks/workflowlint/report.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "checks/workflowlint/github_hosts.h"

namespace zolva::workflowlint {

namespace {

// The fix of "github_token" names the deployment's API host; it is built in
// gitHubTokenFix.
struct Finding {
  // Views into the caller's refusals rather than copies, so a Finding must not outlive the list it
  // was built from.
  std::string_view feature;
  std::string_view message;
  std::vector<std::string_view> paths;
};

// A rule id with no row, such as "timeout" or "plans", gets a report group without a fix line. The
// declared size has to grow with the table, since a surplus row does not compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kFixes = {{
    {"when", "provide valid, nonempty changed-path globs"},
    {"outputs", "use at most 32 named, nonoverlapping output directories on a root job"},
    {"trigger", "remove `trigger:`; this executor runs presubmit jobs"},
    {"foreach", "use valid, unique instance names or a defined plan reference"},
    {"no_jobs", "declare at least one job"},
    {"job_name",
     "rename the job to letters, digits, spaces, `.`, `_`, `/`, and `-`, starting and ending "
     "alphanumeric"},
    {"no_steps", "give the job at least one step"},
    {"git_paths", "remove `paths:`; the whole repository is fetched"},
    {"resources", "remove `resources:`"},
    {"git_subdir", "remove `subdir:`; the whole repository is fetched"},
    {"tree_input", "reference a declared output of a dependency"},
    {"ipv6_egress", "list the host name, or its IPv4 address or CIDR"},
    {"cyclic_needs", "break the cycle in the `needs:` edges"},
    {"unknown_need", "correct the `needs:` entry, or declare the job it names"},
    {"interpolation", "write the value literally; the contract has no expression language"},
    {"environment_arch", "remove `arch:`"},
    {"environment_fips", "remove `fips:`"},
    {"instance_network",
     "use valid egress entries covered by the consuming check's policy; omit network to inherit "
     "or use an empty egress list for no external access"},
    {"environment_image", "remove `image:` and name the environment's `packages:` instead"},
    {"input_path_overlap", "give each input its own `path:`"},
    {"duplicate_input_path", "give each input its own `path:`"},
    {"missing_input_source", "give the input a `git:` or `dataplane:` source"},
    {"unknown_network_mode", "use `NETWORK_MODE_OFF` (the default) or `NETWORK_MODE_EXTERNAL`"},
    {"egress_requires_external", "set `network: NETWORK_MODE_EXTERNAL`, or remove the `egress:` list"},
}};

// The string is built once and never freed, so the view Fix returns stays valid for the rest of
// the process.
const std::string& gitHubTokenFix() {
  static const std::string* const fix = new std::string(fmt::format(
      "request `GITHUB_TOKEN_ACCESS_READ` and allow egress to `{}`, or remove `githubToken`",
      kGitHubAPIHost));
  return *fix;
}

}  // namespace

std::string_view Fix(std::string_view feature) {
  if (feature == "github_token") return gitHubTokenFix();
  for (const auto& [id, fix] : kFixes) {
    if (id == feature) return fix;
  }
  return "";
}

// Two "when" refusals with one message plus one "timeout" refusal give "3 refusals across 2 rules"
// and two groups below it.
std::string Report(const std::vector<Refusal>& refusals) {
  std::unordered_set<std::string_view> features;
  for (const Refusal& r : refusals) features.insert(r.Feature);
  return ReportOfFirst(refusals, refusals.size(), features.size());
}

std::string ReportOfFirst(const std::vector<Refusal>& listed, size_t total, size_t rules) {
  if (total == 0) return "";
  std::vector<Finding> findings;
  std::unordered_map<std::string, size_t> byKey;
  for (const Refusal& r : listed) {
    // The NUL keeps the two parts apart: without it, rule "ab" with message "c" and rule "a" with
    // message "bc" would share a group.
    std::string key = r.Feature;
    key.push_back('\0');
    key += r.Message;
    // The stored index is the size before the push, which is the slot the new finding takes. A
    // repeated key leaves the map alone and yields the earlier slot, so groups keep first-met
    // order.
    auto [it, opened] = byKey.try_emplace(std::move(key), findings.size());
    if (opened) findings.push_back(Finding{r.Feature, r.Message, {}});
    findings[it->second].paths.push_back(r.Path);
  }
  // A single refusal drops the rule count. Otherwise the numbers come from the arguments and not
  // from the listed refusals, which may be fewer.
  std::string out = total == 1 ? std::string("1 refusal")
                               : fmt::format("{} refusals across {} {}", total, rules, rules == 1 ? "rule" : "rules");
  for (const Finding& f : findings) {
    out += fmt::format("\n\n{} [{}]", f.message, f.feature);
    for (std::string_view path : f.paths) {
      out += "\n  ";
      out += path;
    }
    if (std::string_view fix = Fix(f.feature); !fix.empty()) {
      out += "\n  fix: ";
      out += fix;
    }
  }
  return out;
}

}  // namespace zolva::workflowlint
