/*
 * Runs LocalDiff on two images and copies the protobuf answer into plain DiffReport records, which
 * a second step turns into JSON for a template. The platform clients reach the diff as a callback,
 * so the identities are listed only if the diff calls it. The response itself travels along in
 * Reply, while templates read only the copied lists.
 */
#include "images/diff/report.h"

#include "base/gotemplate.h"
#include "base/json.h"

#include "images/diff/diff.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/iam_v1_clients.h"

namespace zolva::imagediff {

namespace {

namespace iamv1 = ::zolvane::platform::iam;

// The identities List of the clients' first-generation IAM, with an empty filter.
IdentitiesClient identitiesOf(std::shared_ptr<platform::facade::Clients> clients) {
  // An empty function stands for "no client". Whoever receives it must test it first, since
  // calling an empty std::function throws.
  if (!clients) return {};
  // The lambda keeps its own shared_ptr, so the clients live as long as the callback does.
  return [clients](const Context& ctx) -> Result<iamv1::IdentityList> {
    platform::bundles::Clients& v1 = clients->V1();
    iamv1::IdentityFilter filter;
    return platform::CallMethod<iamv1::Identities, iamv1::IdentityList>(
        ctx, v1.Connection(), v1.IAM().Identities(), "List", &iamv1::Identities::StubInterface::List, filter);
  };
}

// The braces fill PackageRef by position (Name, Version, Reference). All three are strings, so a
// changed field order would still compile and mix up the values.
template <class List>
std::vector<PackageRef> packagesFrom(const List& list) {
  std::vector<PackageRef> out;
  for (const auto& p : list) out.push_back({p.name(), p.version(), p.reference()});
  return out;
}

// Filled by position too: ID, Reference, Severity.
template <class List>
std::vector<VulnerabilityRef> vulnerabilitiesFrom(const List& list) {
  std::vector<VulnerabilityRef> out;
  for (const auto& v : list) out.push_back({v.id(), v.reference(), v.severity()});
  return out;
}

}  // namespace

Result<DiffReport> LocalDiffReport(const Context& ctx, const std::string& from, const std::string& to,
                                   std::shared_ptr<platform::facade::Clients> clients,
                                   const std::vector<Option>& opts) {
  // Held by shared_ptr from the start because the report shares ownership of it through Reply. A
  // failed diff returns on the next line, before any record is built.
  auto resp = std::make_shared<registryv1::DiffImageResponse>();
  ZOLVA_ASSIGN_OR_RETURN(*resp, LocalDiff(ctx, from, to, identitiesOf(std::move(clients)), opts));
  DiffReport r;
  r.PackagesAdded = packagesFrom(resp->packages().added());
  r.PackagesRemoved = packagesFrom(resp->packages().removed());
  // Current comes before Previous, as ChangedPackage declares them. Both have the same type, so
  // swapping them would compile and report each change backwards.
  for (const auto& c : resp->packages().changed())
    r.PackagesChanged.push_back({c.name(), {c.current().version(), c.current().reference()},
                                 {c.previous().version(), c.previous().reference()}});
  r.VulnerabilitiesAdded = vulnerabilitiesFrom(resp->vulnerabilities().added());
  r.VulnerabilitiesRemoved = vulnerabilitiesFrom(resp->vulnerabilities().removed());
  r.Warnings.assign(resp->warnings().begin(), resp->warnings().end());
  // Moved last, since the copies above still read through resp, which is null afterwards.
  r.Reply = std::move(resp);
  return r;
}

namespace {

// The response under the Go field names a template sees.
nlohmann::json templateData(const DiffReport& r) {
  auto pkg = [](const PackageRef& p) {
    return nlohmann::json{{"Name", p.Name}, {"Version", p.Version}, {"Reference", p.Reference}};
  };
  auto ver = [](const VersionRef& v) { return nlohmann::json{{"Version", v.Version}, {"Reference", v.Reference}}; };
  auto vuln = [](const VulnerabilityRef& v) {
    return nlohmann::json{{"Id", v.ID}, {"Reference", v.Reference}, {"Severity", v.Severity}};
  };
  // Created as arrays explicitly: a default json value is null, so an empty list would otherwise
  // reach the template as null instead of [].
  nlohmann::json added = nlohmann::json::array(), removed = nlohmann::json::array(), changed = nlohmann::json::array();
  for (const auto& p : r.PackagesAdded) added.push_back(pkg(p));
  for (const auto& p : r.PackagesRemoved) removed.push_back(pkg(p));
  for (const auto& c : r.PackagesChanged)
    changed.push_back({{"Name", c.Name}, {"Current", ver(c.Current)}, {"Previous", ver(c.Previous)}});
  nlohmann::json vAdded = nlohmann::json::array(), vRemoved = nlohmann::json::array();
  for (const auto& v : r.VulnerabilitiesAdded) vAdded.push_back(vuln(v));
  for (const auto& v : r.VulnerabilitiesRemoved) vRemoved.push_back(vuln(v));
  nlohmann::json warnings = nlohmann::json::array();
  for (const auto& w : r.Warnings) warnings.push_back(w);
  // nlohmann reads a brace list made up of pairs that start with a string as an object, which
  // gives the nesting here. Metadata has no counterpart in DiffReport and stays an empty array.
  return {{"Packages", {{"Added", added}, {"Removed", removed}, {"Changed", changed}}},
          {"Vulnerabilities", {{"Added", vAdded}, {"Removed", vRemoved}, {"Metadata", nlohmann::json::array()}}},
          {"Warnings", warnings}};
}

}  // namespace

Status ExecuteTemplate(std::ostream& out, const gotemplate::Template& t, const DiffReport& report) {
  return t.Execute(out, templateData(report));
}

}  // namespace zolva::imagediff
