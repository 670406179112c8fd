#include "images/diff/diff.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "base/printable.h"
#include "base/sanitize.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/purl.h"
#include "base/json_bounded.h"
#include "frame/logger.h"
#include "base/subprocess.h"
#include "images/imageread.h"
#include "oci/remote.h"
#include "sigstore/attestations/oci_registry.h"
#include "sigstore/fulcio_roots.h"
#include "sigstore/settings.h"
#include "sigstore/verify.h"
#include "platform/iam_v1_clients.h"

namespace zolva::imagediff {

namespace iamv1 = ::zolvane::platform::iam;

namespace {

constexpr const char* kGitHubIssuer = "https://token.actions.githubusercontent.com";
constexpr const char* kPlatformSignerUIDP = "7c6a1b2e9d0f4a3b8c5d6e7f8091a2b3c4d5e6f7/9a8b7c6d5e4f3a2b";
constexpr const char* kReleaseWorkflows[] = {
    "https://github.com/zolvane-dev/images-private/.github/workflows/release.yaml@refs/heads/main",
    "https://github.com/zolvane-dev/catalog/.github/workflows/release.yaml@refs/heads/main",
    "https://github.com/vorlen-dev/images/.github/workflows/release.yaml@refs/heads/main",
};
// The service principals whose signatures the platform's images carry.
constexpr iamv1::ServicePrincipal kTrustedPrincipals[] = {iamv1::CATALOG_SYNCER, iamv1::BUILDER};

bool debugOn() {
  const char* v = std::getenv("ZOLVA_DEBUG");
  return v && *v;
}

// Runs an outside program and returns its standard output.
Result<std::string> runTool(const Context& ctx, const std::vector<std::string>& argv, const char* name) {
  if (Error err = ctx.Err()) return err;
  if (debugOn()) printable::Stderr() << name << " command: " << gotext::Join(argv, " ") << "\n";
  // Ctrl-C stops the tool and whatever it started; what it wrote to
  // standard error (grype quotes what a scanned registry answered) travels
  // with the failure cleaned.
  ZOLVA_ASSIGN_OR_RETURN(subprocess::Program tool, subprocess::Find(argv.front()));
  return subprocess::RunTool(ctx, tool, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

Result<ScanReport> executeGrype(const Context& ctx, const std::string& ref) {
  printable::Stderr() << "Fetching vulnerabilities for " << ref << "\n";
  ZOLVA_ASSIGN_OR_RETURN(std::string out, runTool(ctx, {"grype", "--add-cpes-if-none", "-o", "json", "registry:" + ref}, "grype"));
  Result<ScanReport> report = ParseScanReport(out);
  if (!report.ok() && debugOn()) printable::Stdout() << "grype output:\n " << style::Sanitize(out) << "\n";
  return report;
}

Result<spdx::Document> cosignDownloadSBOM(const Context& ctx, const std::string& ref) {
  ZOLVA_ASSIGN_OR_RETURN(std::string out, runTool(ctx, {"cosign", "download", "sbom", ref}, "cosign"));
  Result<spdx::Document> doc = spdx::ParseDocument(out);
  if (!doc.ok() && debugOn()) printable::Stdout() << "cosign output:\n " << style::Sanitize(out) << "\n";
  return doc;
}

oci::remote::Options registryOptions(const Context& ctx) {
  return {oci::remote::WithContext(ctx), oci::remote::WithAuthFromKeychain(oci::DefaultKeychain())};
}

Result<std::optional<spdx::Document>> getAttestations(const Context& ctx, const std::string& ref, const options& o,
                                                      const IdentitiesClient& identities) {
  attestations::Reader reader(sigstore::SharedVerifier());
  std::unique_ptr<attestations::Registry> registry = attestations::NewOCIRegistry(registryOptions(ctx));
  Result<std::vector<attestations::Statement>> statements = std::vector<attestations::Statement>{};
  if (o.insecure) {
    statements = reader.UnverifiedStatements(ctx, ref, *registry);
    if (!statements.ok()) return Wrap(statements.error(), "reading image attestations");
  } else {
    ZOLVA_ASSIGN_OR_RETURN(attestations::CheckOptions check, CheckOptionsBuilder()(ctx, identities));
    statements = reader.VerifiedStatements(ctx, ref, *registry, &check);
    if (!statements.ok()) return Wrap(statements.error(), "verifying image attestations");
  }
  if (statements->empty()) return NewError("no kestil sbom found");
  std::optional<spdx::Document> found;
  for (const attestations::Statement& st : *statements) {
    ZOLVA_ASSIGN_OR_RETURN(std::optional<spdx::Document> doc, ::zolva::images::ParseSBOMStatement(st));
    if (doc) found = std::move(doc);  // the last one wins
  }
  return found;
}

Result<spdx::Document> fetchSBOM(const Context& ctx, const std::string& ref, const options& o,
                                 const IdentitiesClient& identities, std::vector<std::string>& warnings) {
  ZOLVA_ASSIGN_OR_RETURN(std::optional<spdx::Document> doc, getAttestations(ctx, ref, o, identities));
  if (doc) return std::move(*doc);
  // Nothing verifies what cosign downloads: say so unless the user asked
  // for the insecure mode.
  if (!o.insecure) {
    std::string warning = fmt::format("Warning: no signed SBOM attestation for {}; using an unverified SBOM", ref);
    printable::Stderr() << warning << "\n";
    warnings.push_back(warning);
  }
  return cosignDownloadSBOM(ctx, ref);
}

Result<attestations::CheckOptions> buildCheckOptions(const Context& ctx, const IdentitiesClient& identities) {
  attestations::CheckOptions check;
  check.claim_verification = true;
  ZOLVA_ASSIGN_OR_RETURN(check.identities, trustedIdentities(ctx, identities));
  Result<std::shared_ptr<const sigstore::TrustedRoot>> root = sigstore::FetchTrustedRoot(ctx);
  if (!root.ok()) return Wrap(root.error(), "getting Rekor public keys");
  Result<std::vector<std::shared_ptr<X509>>> roots = sigstore::FulcioRootCerts(ctx);
  if (!roots.ok()) return Wrap(roots.error(), "getting Fulcio roots");
  Result<std::optional<std::vector<std::shared_ptr<X509>>>> intermediates = sigstore::FulcioIntermediateCerts(ctx);
  if (!intermediates.ok()) return Wrap(intermediates.error(), "getting Fulcio intermediates");
  sigstore::FulcioPools pools{*roots, *intermediates};
  check.trusted = std::make_shared<const sigstore::TrustedRoot>(sigstore::WithFulcioPools(**root, pools));
  return check;
}

std::string referenceFor(const spdx::Package& pkg, const std::string& id) {
  for (const spdx::ExternalRef& r : pkg.externalRefs)
    if (r.type == "purl" && gotext::HasPrefix(r.locator, id + "@")) return r.locator;
  return pkg.externalRefs.empty() ? "" : pkg.externalRefs.front().locator;
}

}  // namespace

Option WithPlatform(std::string platform) {
  return [p = std::move(platform)](options& o) { o.platform = p; };
}
Option WithArtifactTypes(std::vector<std::string> types) {
  return [t = std::move(types)](options& o) { o.artifactTypes = t; };
}
Option WithInsecure() {
  return [](options& o) { o.insecure = true; };
}

ScanFunc& Scanner() {
  static ScanFunc f = executeGrype;
  return f;
}
SBOMFunc& SBOMFetcher() {
  static SBOMFunc f = fetchSBOM;
  return f;
}
CheckOptionsFunc& CheckOptionsBuilder() {
  static CheckOptionsFunc f = buildCheckOptions;
  return f;
}

Result<ScanReport> ParseScanReport(std::string_view text) {
  nlohmann::json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("decoding grype report: not a JSON object");
  ScanReport report;
  auto matches = doc.find("matches");
  if (matches == doc.end() || matches->is_null()) return report;
  if (!matches->is_array()) return NewError("decoding grype report: \"matches\" is not a list");
  auto text_of = [](const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const nlohmann::json& m : *matches) {
    if (!m.is_object()) continue;
    auto v = m.find("vulnerability");
    if (v == m.end() || !v->is_object()) continue;
    report.matches.push_back({text_of(*v, "id"), text_of(*v, "namespace"), text_of(*v, "severity")});
  }
  return report;
}

Result<std::string> ResolveImage(const Context& ctx, const std::string& reference, const std::string& platform) {
  Result<oci::Reference> ref = oci::ParseReference(reference);
  if (!ref.ok()) return Wrap(ref.error(), "parsing reference");
  oci::remote::Options opts = registryOptions(ctx);
  std::string digest;
  if (!platform.empty()) {
    ZOLVA_ASSIGN_OR_RETURN(oci::Platform p, oci::ParsePlatform(platform));
    opts.push_back(oci::remote::WithPlatform(p));
    ZOLVA_ASSIGN_OR_RETURN(oci::ImagePtr img, oci::remote::Image(*ref, opts));
    ZOLVA_ASSIGN_OR_RETURN(oci::Hash h, img->Digest());
    digest = h.String();
  } else {
    ZOLVA_ASSIGN_OR_RETURN(oci::Reference resolved, oci::remote::ResolveDigest(*ref, opts));
    digest = resolved.Digest();
  }
  return ref->Context().Name() + "@" + digest;
}

registryv1::VulnerabilitiesDiff diffVulnerabilities(const ScanReport& from, const ScanReport& to) {
  std::map<std::string, const Match*> old;
  for (const Match& m : from.matches) old[m.id] = &m;
  std::set<std::string> seen;
  registryv1::VulnerabilitiesDiff out;
  for (const Match& m : to.matches) {
    if (!old.count(m.id) && !seen.count(m.id)) {
      auto* a = out.add_added();
      a->set_id(m.id);
      a->set_reference(m.namespace_);
      a->set_severity(m.severity);
    }
    seen.insert(m.id);
    old.erase(m.id);
  }
  for (const auto& [id, m] : old) {
    auto* r = out.add_removed();
    r->set_id(id);
    r->set_reference(m->namespace_);
    r->set_severity(m->severity);
  }
  return out;
}

std::vector<std::string> purlID(const spdx::Package& pkg, const std::vector<std::string>& types) {
  std::vector<std::string> ids;
  std::set<std::string> typesSeen;
  for (const spdx::ExternalRef& r : pkg.externalRefs) {
    if (r.type != "purl") continue;
    Result<purl::PackageURL> p = purl::Parse(r.locator);
    if (!p.ok()) {
      logging::Warn("invalid purl", "purl", r.locator);
      continue;
    }
    if (!types.empty() && std::find(types.begin(), types.end(), p->type) == types.end()) continue;
    if (!typesSeen.insert(p->type).second) continue;
    ids.push_back(p->StringWithoutVersion());
  }
  return ids;
}

registryv1::PackagesDiff diffPackages(const spdx::Document& from, const spdx::Document& to,
                                      const std::vector<std::string>& types) {
  std::unordered_map<std::string, const spdx::Package*> old;
  for (const spdx::Package& p : from.packages)
    for (std::string& id : purlID(p, types)) old.try_emplace(std::move(id), &p);
  std::unordered_map<std::string, const spdx::Package*> unmatched = old;
  registryv1::PackagesDiff out;
  for (const spdx::Package& p : to.packages) {
    for (const std::string& id : purlID(p, types)) {
      auto it = old.find(id);
      if (it == old.end()) {
        auto* a = out.add_added();
        a->set_name(p.name);
        a->set_version(p.version);
        a->set_reference(referenceFor(p, id));
        continue;
      }
      if (it->second->version != p.version) {
        auto* c = out.add_changed();
        c->set_name(p.name);
        c->mutable_current()->set_version(p.version);
        c->mutable_current()->set_reference(referenceFor(p, id));
        c->mutable_previous()->set_version(it->second->version);
        c->mutable_previous()->set_reference(referenceFor(*it->second, id));
      }
      unmatched.erase(id);
    }
  }
  for (const auto& [id, p] : unmatched) {
    auto* r = out.add_removed();
    r->set_name(p->name);
    r->set_version(p->version);
    r->set_reference(referenceFor(*p, id));
  }
  return out;
}

Result<std::vector<attestations::SigningIdentity>> trustedIdentities(const Context& ctx, const IdentitiesClient& identities) {
  if (!identities) return NewError("verified attestation reads require an IAM identities client");
  const std::string issuer = sigstore::DefaultTrustSettings().platform_issuer;
  std::vector<attestations::SigningIdentity> out;
  for (const char* workflow : kReleaseWorkflows) out.push_back({kGitHubIssuer, workflow, "", ""});
  out.push_back({issuer, issuer + "/" + kPlatformSignerUIDP, "", ""});
  Result<iamv1::IdentityList> list = identities(ctx);
  if (!list.ok()) return Wrap(list.error(), "failed IAM identities lookup");
  if (list->items().empty()) return NewError("request was successful, but no identities were found");
  for (const iamv1::Identity& id : list->items()) {
    if (!id.has_service_principal()) continue;
    for (iamv1::ServicePrincipal kind : kTrustedPrincipals)
      if (id.service_principal() == kind) out.push_back({issuer, issuer + "/" + id.id(), "", ""});
  }
  return out;
}

Result<registryv1::DiffImageResponse> LocalDiff(const Context& ctx, const std::string& from, const std::string& to,
                                                const IdentitiesClient& identities, const std::vector<Option>& opts) {
  options o;
  for (const Option& opt : opts) opt(o);
  ZOLVA_ASSIGN_OR_RETURN(std::string fromRef, ResolveImage(ctx, from, o.platform));
  ZOLVA_ASSIGN_OR_RETURN(std::string toRef, ResolveImage(ctx, to, o.platform));
  ZOLVA_ASSIGN_OR_RETURN(ScanReport fromScan, Scanner()(ctx, fromRef));
  ZOLVA_ASSIGN_OR_RETURN(ScanReport toScan, Scanner()(ctx, toRef));
  registryv1::DiffImageResponse resp;
  *resp.mutable_vulnerabilities() = diffVulnerabilities(fromScan, toScan);
  std::vector<std::string> warnings;
  ZOLVA_ASSIGN_OR_RETURN(spdx::Document fromDoc, SBOMFetcher()(ctx, fromRef, o, identities, warnings));
  ZOLVA_ASSIGN_OR_RETURN(spdx::Document toDoc, SBOMFetcher()(ctx, toRef, o, identities, warnings));
  *resp.mutable_packages() = diffPackages(fromDoc, toDoc, o.artifactTypes);
  for (std::string& w : warnings) resp.add_warnings(std::move(w));
  return resp;
}

}  // namespace zolva::imagediff
