// remediate-probe: a test-only driver over the remediation engine (not a
// command of zolva). Prints one JSON object per line.
//   remediate-probe discover DIR [--registry URL]
//   remediate-probe assess DIR FIXES.json [--registry URL]
//   remediate-probe options DIR
//   remediate-probe plan DIR CANDIDATES.json [--registry URL] [--manager-version V]
//   remediate-probe apply DIR PLAN.json REGISTRY
// The registry defaults to the libraries registry; ZOLVA_AUTH_TOKEN, when
// set, is sent as its credential. FIXES.json maps registry names to lists
// of {"fixed": VERSION, "id": ID, "aliases": [...]}.
// options asks the project's manager (on the search path) for the plan
// options; plan plans CANDIDATES.json (a list of candidate objects as
// discover prints them) with those options, or, with --manager-version, with
// only that version, against the JavaScript route of --registry (the
// libraries registry by default), then plans again from the plan's own
// record and prints whether both are equal ("stable"). File contents are
// printed as text, null when the file is absent.
// apply plans PLAN.json (candidates, as plan takes them) with the options of
// the project's manager against REGISTRY's JavaScript route and applies the
// plan there, the managers' output passed on to standard error; it prints
// {"applied":true} or fails with the error.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "libraries/credentials/providers.h"
#include "libraries/ecosystem_table/libraries_host.h"
#include "libraries/jsremediate/apply.h"
#include "libraries/jsremediate/assess.h"
#include "libraries/jsremediate/discover.h"
#include "libraries/jsremediate/manager_probe.h"
#include "libraries/jsremediate/plan.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "libraries/registry/npm_client.h"

namespace {

using namespace zolva;
using json = nlohmann::ordered_json;

// Status 2 is for a bad command line, and 1, from fail(), for an error met while working. Both
// leave stdout to the JSON lines.
int usage() {
  std::fputs("usage: remediate-probe discover DIR [--registry URL] | assess DIR FIXES.json [--registry URL] |\n"
             "       options DIR | plan DIR CANDIDATES.json [--registry URL] [--manager-version V] |\n"
             "       apply DIR PLAN.json REGISTRY\n",
             stderr);
  return 2;
}

int fail(const Error& e) {
  std::fprintf(stderr, "remediate-probe: %s\n", e.Message().c_str());
  return 1;
}

void line(const json& j) { std::printf("%s\n", j.dump().c_str()); }

json packageJSON(const jslockfile::Package& p) {
  return {{"name", p.Name}, {"registryName", p.RegistryName}, {"version", p.Version}, {"integrity", p.Integrity},
          {"resolved", p.Resolved}};
}

json candidateJSON(const jsremediate::Candidate& c) {
  return {{"packageName", c.PackageName},         {"registryName", c.RegistryName},
          {"currentVersion", c.CurrentVersion},   {"currentArtifact", c.CurrentArtifact},
          {"baseVersion", c.BaseVersion},         {"remediatedVersion", c.RemediatedVersion},
          {"targetIntegrity", c.TargetIntegrity}, {"targetTarballURL", c.TargetTarballURL},
          {"provenanceVerified", c.provenanceVerified}};
}

// Gives each fix the name of the registry package it is listed under, in the file's order. A name
// with an empty list leaves no entry in the map, as entries are made only when a fix is added.
Result<jsvex::FixMap> readFixes(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadFile(path, files::Confinement::OwnTemporary()));
  // Bad JSON gives a discarded value instead of an exception, and the check below turns that into
  // an error with the path.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return Errorf("{}: not a JSON object", path);
  jsvex::FixMap out;
  for (auto& [name, list] : doc.items()) {
    if (!list.is_array()) return Errorf("{}: fixes of {} are not a list", path, name);
    for (const json& f : list) {
      std::vector<std::string> aliases = f.value("aliases", std::vector<std::string>{});
      out[name].push_back({name, f.value("fixed", ""), jsvex::newVulnerability(f.value("id", ""), aliases)});
    }
  }
  return out;
}

// Keeps an absent file (null) apart from an empty one (""), which matters when a change creates a
// file.
json text(const std::optional<std::string>& content) {
  return content ? json(*content) : json(nullptr);
}

// File contents may hold bytes that are not UTF-8, on which a plain dump() throws. Here they are
// replaced, so the output is always valid JSON, though not always the exact bytes. The indent of
// -1 keeps it on one line.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// null under "resolved" means that no list was given, and [] that the list is empty. Of the
// lockfile only the size is shown, as the text may be long.
json optionsJSON(const jsremediate::PlanOptions& o) {
  json resolved = json::array();
  if (o.Resolved)
    for (const auto& p : *o.Resolved) resolved.push_back(packageJSON(p));
  return {{"managerVersion", o.ManagerVersion},
          {"resolved", o.Resolved ? resolved : json(nullptr)},
          {"lockfileBytes", o.Lockfile ? json(o.Lockfile->size()) : json(nullptr)}};
}

// "resolved" is a count here, not the list that optionsJSON prints. In a change, "before" can be
// null for a file that did not exist, while "after" is text in each case.
json planJSON(const jsremediate::Plan& plan) {
  json inputs = json::array(), changes = json::array();
  for (const auto& in : plan.Inputs) inputs.push_back({{"path", in.Path}, {"content", text(in.Content)}});
  for (const auto& c : plan.Changes) changes.push_back({{"path", c.Path}, {"before", text(c.Before)}, {"after", c.After}});
  json aliases = plan.berryAliases ? json(*plan.berryAliases) : json(nullptr);
  return {{"root", plan.Root},
          {"manager", plan.Detection.PackageManager},
          {"lockfile", plan.Detection.LockfilePath},
          {"variant", jsremediate::ManagerVariantName(plan.Variant)},
          {"managerVersion", plan.ManagerVersion},
          {"resolved", plan.ResolvedBefore.size()},
          {"inputs", inputs},
          {"changes", changes},
          {"berryAliases", aliases}};
}

// Reads back the keys that candidateJSON writes, but as a bare list, without the "candidate"
// wrapper that discover puts around each line. A missing key becomes empty or false. The values
// are placed by position, so their order must follow the fields of Candidate.
Result<std::vector<jsremediate::Candidate>> readCandidates(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string body, files::ReadFile(path, files::Confinement::OwnTemporary()));
  json doc = json::parse(body, nullptr, false);
  if (!doc.is_array()) return Errorf("{}: not a JSON list", path);
  std::vector<jsremediate::Candidate> out;
  for (const json& c : doc) {
    if (!c.is_object()) return Errorf("{}: a candidate is not an object", path);
    out.push_back({c.value("packageName", ""), c.value("registryName", ""), c.value("currentVersion", ""),
                   c.value("currentArtifact", ""), c.value("baseVersion", ""), c.value("remediatedVersion", ""),
                   c.value("targetIntegrity", ""), c.value("targetTarballURL", ""), c.value("provenanceVerified", false)});
  }
  return out;
}

// Plans without applying: it prints the plan and exits with 0 even when "stable" is false, so a
// caller has to read that field.
int planCommand(const Context& ctx, const std::string& dir, const std::string& candidatesPath,
                const std::string& registryURL, const std::optional<std::string>& managerVersion) {
  auto candidates = readCandidates(candidatesPath);
  if (!candidates.ok()) return fail(candidates.error());
  jsremediate::PlanOptions options;
  // With a version given, no manager is run, and the resolved list and the lockfile stay unset in
  // the options.
  if (managerVersion) {
    options.ManagerVersion = *managerVersion;
  } else {
    jsremediate::ExecRunner runner;
    auto probed = jsremediate::PlanOptionsFromManager(ctx, dir, &runner);
    if (!probed.ok()) return fail(probed.error());
    options = std::move(*probed);
  }
  const std::string route =
      (registryURL.empty() ? "https://" + libraries::ProductionLibrariesRegistryHost() : registryURL) + "/javascript";
  auto plan = jsremediate::buildPlanForRegistry(dir, *candidates, route, options);
  if (!plan.ok()) return fail(plan.error());
  // What validation does with a stored plan: plan again from its record.
  jsremediate::PlanOptions recorded{plan->ManagerVersion, plan->ResolvedBefore, plan->LockfileBefore};
  auto again = jsremediate::buildPlanForRegistry(plan->Root, plan->Candidates, route, recorded);
  json out = planJSON(*plan);
  // ok() is tested first, since a failed second run has no plan to compare; it shows up as
  // "stable": false and not as an error.
  out["stable"] = again.ok() && jsremediate::plansEqual(*plan, *again);
  std::printf("%s\n", dump(out).c_str());
  return 0;
}

// Plans and applies in one go. The same runner serves the manager probe and applyPlan, and the
// same route goes into both steps, so the plan is applied against the registry it was made for.
int applyCommand(const Context& ctx, const std::string& dir, const std::string& candidatesPath,
                 const std::string& registryURL) {
  auto candidates = readCandidates(candidatesPath);
  if (!candidates.ok()) return fail(candidates.error());
  jsremediate::ExecRunner runner;
  // The managers' own output would otherwise mix with the JSON line on stdout that a caller
  // parses.
  runner.Stdout = printable::Stderr();
  runner.Stderr = printable::Stderr();
  auto options = jsremediate::PlanOptionsFromManager(ctx, dir, &runner);
  if (!options.ok()) return fail(options.error());
  const std::string route = registryURL + "/javascript";
  auto plan = jsremediate::buildPlanForRegistry(dir, *candidates, route, *options);
  if (!plan.ok()) return fail(plan.error());
  // {"applied":true} is printed only after this succeeds, so a caller may take that line as the
  // sign that the whole plan went through.
  if (Status st = jsremediate::applyPlan(ctx, &runner, route, *plan); !st.ok()) return fail(st.error());
  line({{"applied", true}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string verb = argv[1], dir = argv[2];
  std::vector<std::string> rest;
  std::string registryURL;
  std::optional<std::string> managerVersion;
  // Flags may stand before or after the other arguments. A flag at the very end has no value and
  // falls into rest, where the count checks refuse it: "discover DIR --registry" leaves one
  // argument in rest and discover allows none.
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--registry" && i + 1 < argc) registryURL = argv[++i];
    else if (a == "--manager-version" && i + 1 < argc) managerVersion = argv[++i];
    else rest.push_back(a);
  }
  // apply takes its registry by position and has no default for it. "apply DIR PLAN.json
  // --registry URL" leaves one argument in rest and so ends in usage().
  if (verb == "apply") {
    if (rest.size() != 2) return usage();
    return applyCommand(Context::Background(), dir, rest[0], rest[1]);
  }
  const bool oneArg = verb == "assess" || verb == "plan";
  // assess and plan need exactly one file, discover and options none. An unknown verb fits neither
  // half and is refused here, before any work is done.
  if (!((oneArg && rest.size() == 1) || ((verb == "discover" || verb == "options") && rest.empty()))) return usage();

  Context ctx = Context::Background();
  if (verb == "options") {
    jsremediate::ExecRunner runner;
    auto options = jsremediate::PlanOptionsFromManager(ctx, dir, &runner);
    if (!options.ok()) return fail(options.error());
    std::printf("%s\n", dump(optionsJSON(*options)).c_str());
    return 0;
  }
  // From here on the verb is discover or assess; both need the resolved packages and the registry
  // report, and they part only after that.
  if (verb == "plan") return planCommand(ctx, dir, rest[0], registryURL, managerVersion);
  auto detection = jslockfile::DetectPackageManager(dir);
  if (!detection.ok()) return fail(detection.error());
  jslockfile::execCommandRunner runner;
  // Reads the lockfile that detection found, with a runner at hand for a manager whose packages
  // cannot be read from the file alone.
  auto packages = jslockfile::ReadAllResolvedPackagesWithRunner(ctx, detection->PackageManager,
                                                                detection->LockfilePath, &runner);
  if (!packages.ok()) return fail(packages.error());

  const char* token = std::getenv("ZOLVA_AUTH_TOKEN");
  std::shared_ptr<credentials::CredentialProvider> creds;
  // A variable that is set but empty counts as unset, so an empty token is never sent as a
  // credential.
  if (token && *token) creds = std::make_shared<credentials::LiteralCredentialProvider>(token);
  else creds = std::make_shared<libcredentials::AnonymousCredentialProvider>();
  jslockregistry::HTTPClient client(creds, registryURL, false, false);
  // The registry adapter and the verifier below both point at this one client, which is declared
  // first and so outlives them. What it has been answered once can serve both.
  jsremediate::httpRemediationRegistry registry(&client);
  jsremediate::IntegrityProvenanceVerifier verifier;
  verifier.Registry = &client;
  verifier.Root = dir;
  // Sorts the packages into three groups that the rest of main works from: candidates with a
  // remediated version, skipped ones with a reason, and public ones.
  auto report = jsremediate::DiscoverReport(ctx, &registry, *packages, &verifier);
  if (!report.ok()) return fail(report.error());

  if (verb == "discover") {
    // One object a line, and its first key tells the group, so a reader can handle the lines one
    // at a time.
    for (const auto& c : report->Candidates) line({{"candidate", candidateJSON(c)}});
    for (const auto& s : report->Skipped)
      line({{"skipped", packageJSON(s.Package)}, {"reason", jslockfile::SkipReasonText(s.Reason)}});
    for (const auto& p : report->Public) line({{"public", packageJSON(p)}});
    return 0;
  }
  // Read after discovery, so a bad FIXES.json is reported only once the registry has been asked.
  auto fixes = readFixes(rest[0]);
  if (!fixes.ok()) return fail(fixes.error());
  // Takes all three groups, not the candidates alone, because a finding can also concern a package
  // with no remediated version to move to.
  jsremediate::Assessment a = jsremediate::Assess(report->Candidates, report->Skipped, report->Public, *fixes);
  for (const auto& ac : a.Candidates) {
    // Only the IDs go on this line; a candidate for which no fix applies prints an empty list. The
    // findings below carry the aliases as well.
    json ids = json::array();
    for (const auto& v : ac.Vulnerabilities) ids.push_back(v.ID);
    line({{"assessed", candidateJSON(ac.Candidate)}, {"vulnerabilities", ids}});
  }
  for (const auto& f : a.Findings)
    line({{"finding",
           {{"packageName", f.PackageName},
            {"registryName", f.RegistryName},
            {"currentVersion", f.CurrentVersion},
            {"id", f.Vulnerability.ID},
            {"aliases", f.Vulnerability.Aliases},
            {"fixedVersion", f.FixedVersion},
            {"rollForwardVersion", f.RollForwardVersion},
            {"recommendation", jsremediate::RecommendationText(f.Recommendation)}}}});
  return 0;
}
