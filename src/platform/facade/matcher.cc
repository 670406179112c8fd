/*
 * Sends an image's software components to the v1 image matcher and returns the candidate images
 * with their scores. MatchImage builds the request with requestOf, makes one call, and converts
 * the response from the outside in: result, images, then packages. The to_json functions write the
 * same records as JSON and nest the same way, each container relying on the overload for its
 * elements.
 */
#include "platform/facade/matcher.h"

#include "base/json.h"
#include "platform/bundles/bundles.h"
#include "platform/call.h"
#include "platform/facade/facade.h"
#include "platform/libraries/matcherv1_clients.h"

namespace zolva::platform::facade {

namespace {

namespace mv1 = ::zolvane::platform::matcher;

mv1::MatchImageRequest requestOf(const MatchImageOptions& o) {
  mv1::MatchImageRequest req;
  req.set_parent_id(o.ParentID);
  // mutable_sbom() marks the SBOM as present even when no component follows, so the request always
  // carries one, if perhaps empty.
  mv1::SBOM* sbom = req.mutable_sbom();
  for (const auto& c : o.SBOMComponents) {
    // Null entries are skipped, so the request can hold fewer components than the options list.
    if (!c) continue;
    mv1::SBOMComponent* out = sbom->add_sbom_components();
    out->set_type(c->Type);
    out->set_purl(c->Purl);
    out->set_name(c->Name);
    out->set_cpe(c->Cpe);
    out->set_bomref(c->BomRef);
    out->set_version(c->Version);
  }
  // An empty string means the caller did not give the value, so its setter is not called.
  if (!o.DistName.empty()) req.set_dist_name(o.DistName);
  if (!o.DistVersion.empty()) req.set_dist_version(o.DistVersion);
  if (!o.Arch.empty()) req.set_arch(o.Arch);
  // Count and Threshold are optionals, so an explicit 0 is still sent; only a missing value leaves
  // the field alone.
  if (o.Count) req.set_count(*o.Count);
  if (o.Threshold) req.set_threshold(*o.Threshold);
  return req;
}

// Used for the satisfied, missing and extra packages alike. The inner braces build the vector of
// external names from an iterator pair, copying them out of the message.
template <class Repeated>
std::vector<PackageWithScore> packagesFromV1(const Repeated& list) {
  std::vector<PackageWithScore> out;
  for (const mv1::PackageWithScore& p : list)
    out.push_back({p.name(), p.score(), {p.external_package_names().begin(), p.external_package_names().end()}});
  return out;
}

ImageMatch imageMatchFromV1(const mv1::ImageMatch& m) {
  ImageMatch out;
  out.ImageRef = m.image_ref();
  out.Digest = m.digest();
  out.Coverage = m.coverage();
  out.SatisfiedPackages = packagesFromV1(m.satisfied_packages());
  out.SatisfiedCount = m.satisfied_count();
  out.TotalRequired = m.total_required();
  out.MissingPackages = packagesFromV1(m.missing_packages());
  out.ExtraPackages = m.extra_packages();
  out.ExtraPackagesWithScore = packagesFromV1(m.extra_packages_with_score());
  out.SatisfiedScore = m.satisfied_score();
  out.MissingScore = m.missing_score();
  out.ExtraScore = m.extra_score();
  out.ProbabilityScore = m.probability_score();
  out.OverallScore = m.overall_score();
  return out;
}

// Images keep the order of the response; no sorting or filtering by score happens here.
MatchResult matchResultFromV1(const mv1::MatchImageResponse& r) {
  MatchResult out;
  for (const mv1::ImageMatch& m : r.images()) out.Images.push_back(imageMatchFromV1(m));
  out.TotalExternalPackages = r.total_external_packages();
  out.RequiredApks.assign(r.required_apks().begin(), r.required_apks().end());
  out.UnmatchedExternalPkgs.assign(r.unmatched_external_pkgs().begin(), r.unmatched_external_pkgs().end());
  return out;
}

}  // namespace

Result<MatchResult> MatchImage(Clients& clients, const Context& ctx, const MatchImageOptions* options) {
  // Null options are replaced by this default object, so the call still goes out, with an empty
  // SBOM and none of the optional fields.
  MatchImageOptions none;
  mv1::MatchImageRequest req = requestOf(options ? *options : none);
  auto& stub = clients.V1().ImageMatcher().ImageMatcher();
  Result<mv1::MatchImageResponse> resp = CallMethod<mv1::ImageMatcher, mv1::MatchImageResponse>(
      ctx, clients.V1().Connection(), stub, "MatchImage", &mv1::ImageMatcher::StubInterface::MatchImage, req);
  if (!resp.ok()) return resp.error();
  return matchResultFromV1(*resp);
}

void to_json(nlohmann::ordered_json& j, const SBOMComponent& c) {
  j = nlohmann::ordered_json::object();
  if (!c.Type.empty()) j["type"] = c.Type;
  // The purl is written even when empty, unlike the other members, so each component has at least
  // this key.
  j["purl"] = c.Purl;
  if (!c.Name.empty()) j["name"] = c.Name;
  if (!c.Cpe.empty()) j["cpe"] = c.Cpe;
  if (!c.BomRef.empty()) j["bomref"] = c.BomRef;
  if (!c.Version.empty()) j["version"] = c.Version;
}

void to_json(nlohmann::ordered_json& j, const PackageWithScore& p) {
  // Assigning the braced pairs replaces whatever `j` held with a new object, so the optional key
  // must be added after it.
  j = {{"name", p.Name}, {"score", p.Score}};
  if (!p.ExternalPackageNames.empty()) j["external_package_names"] = p.ExternalPackageNames;
}

// Counts and scores are written even when 0, so a reader can rely on those keys; Digest and the
// package lists are left out when empty.
void to_json(nlohmann::ordered_json& j, const ImageMatch& m) {
  j = nlohmann::ordered_json::object();
  j["image_ref"] = m.ImageRef;
  if (!m.Digest.empty()) j["digest"] = m.Digest;
  j["coverage"] = m.Coverage;
  if (!m.SatisfiedPackages.empty()) j["satisfied_packages"] = m.SatisfiedPackages;
  j["satisfied_count"] = m.SatisfiedCount;
  j["total_required"] = m.TotalRequired;
  if (!m.MissingPackages.empty()) j["missing_packages"] = m.MissingPackages;
  j["extra_packages"] = m.ExtraPackages;
  if (!m.ExtraPackagesWithScore.empty()) j["extra_packages_with_score"] = m.ExtraPackagesWithScore;
  j["satisfied_score"] = m.SatisfiedScore;
  j["missing_score"] = m.MissingScore;
  j["extra_score"] = m.ExtraScore;
  j["probability_score"] = m.ProbabilityScore;
  j["overall_score"] = m.OverallScore;
}

void to_json(nlohmann::ordered_json& j, const MatchResult& r) {
  j = nlohmann::ordered_json::object();
  if (!r.Images.empty()) j["images"] = r.Images;
  // Written even when no image matched, so an empty result still tells how many external packages
  // were counted.
  j["total_external_packages"] = r.TotalExternalPackages;
  if (!r.RequiredApks.empty()) j["required_apks"] = r.RequiredApks;
  if (!r.UnmatchedExternalPkgs.empty()) j["unmatched_external_pkgs"] = r.UnmatchedExternalPkgs;
}

}  // namespace zolva::platform::facade
