// remediate-probe: a test-only driver over the remediation engine (not a
// command of zolva). Prints one JSON object per line.
//   remediate-probe discover DIR [--registry URL]
//   remediate-probe assess DIR FIXES.json [--registry URL]
// The registry defaults to the libraries registry; ZOLVA_AUTH_TOKEN, when
// set, is sent as its credential. FIXES.json maps registry names to lists
// of {"fixed": VERSION, "id": ID, "aliases": [...]}.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "libraries/credentials/providers.h"
#include "libraries/jsremediate/assess.h"
#include "libraries/jsremediate/discover.h"
#include "libraries/jsremediate/provenance.h"
#include "libraries/lockfile/detect.h"
#include "libraries/lockfile/resolved.h"
#include "libraries/registry/npm_client.h"

namespace {

using namespace zolva;
using json = nlohmann::ordered_json;

int usage() {
  std::fputs("usage: remediate-probe discover DIR [--registry URL] | assess DIR FIXES.json [--registry URL]\n", stderr);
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

Result<jsvex::FixMap> readFixes(const std::string& path) {
  ZOLVA_ASSIGN_OR_RETURN(std::string text, files::ReadFile(path));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string verb = argv[1], dir = argv[2];
  std::vector<std::string> rest;
  std::string registryURL;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--registry" && i + 1 < argc) registryURL = argv[++i];
    else rest.push_back(a);
  }
  if (!((verb == "discover" && rest.empty()) || (verb == "assess" && rest.size() == 1))) return usage();

  Context ctx = Context::Background();
  auto detection = jslockfile::DetectPackageManager(dir);
  if (!detection.ok()) return fail(detection.error());
  jslockfile::execCommandRunner runner;
  auto packages = jslockfile::ReadAllResolvedPackagesWithRunner(ctx, detection->PackageManager,
                                                                detection->LockfilePath, &runner);
  if (!packages.ok()) return fail(packages.error());

  const char* token = std::getenv("ZOLVA_AUTH_TOKEN");
  std::shared_ptr<credentials::CredentialProvider> creds;
  if (token && *token) creds = std::make_shared<credentials::LiteralCredentialProvider>(token);
  else creds = std::make_shared<libcredentials::AnonymousCredentialProvider>();
  jslockregistry::HTTPClient client(creds, registryURL, false, false);
  jsremediate::httpRemediationRegistry registry(&client);
  jsremediate::IntegrityProvenanceVerifier verifier;
  verifier.Registry = &client;
  verifier.Root = dir;
  auto report = jsremediate::DiscoverReport(ctx, &registry, *packages, &verifier);
  if (!report.ok()) return fail(report.error());

  if (verb == "discover") {
    for (const auto& c : report->Candidates) line({{"candidate", candidateJSON(c)}});
    for (const auto& s : report->Skipped)
      line({{"skipped", packageJSON(s.Package)}, {"reason", jslockfile::SkipReasonText(s.Reason)}});
    for (const auto& p : report->Public) line({{"public", packageJSON(p)}});
    return 0;
  }
  auto fixes = readFixes(rest[0]);
  if (!fixes.ok()) return fail(fixes.error());
  jsremediate::Assessment a = jsremediate::Assess(report->Candidates, report->Skipped, report->Public, *fixes);
  for (const auto& ac : a.Candidates) {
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
