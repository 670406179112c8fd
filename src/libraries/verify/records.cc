/*
 * Turns analysis results into the JSON report and gathers their downloaded attestations. Both
 * ToJSON forms start from sharedJSON, which calls ToJSON again for nested results, so the output
 * nests as deeply as the input.
 */
#include "libraries/verify/records.h"

#include <set>

#include "base/json.h"

namespace zolva::analyzer {

namespace {

using json = nlohmann::json;

// Methods and errors use capitalised member names while attestations use lower-case ones; readers
// of the report depend on the exact spelling.
json methodJSON(const VerificationMethod& m) {
  return {{"Type", m.Type}, {"Location", m.Location}, {"Path", m.Path}, {"Details", m.Details}};
}

json errorJSON(const VerificationError& e) {
  return {{"Type", e.Type}, {"Message", e.Message}, {"Remediation", e.Remediation}, {"Path", e.Path}};
}

json attestationJSON(const DownloadedAttestation& a) {
  return {{"kind", a.Kind}, {"path", a.Path}, {"url", a.URL}, {"trusted", a.Trusted}};
}

// An empty list leaves the key out altogether instead of writing an empty array.
template <class T, class F>
void putList(json& out, const char* key, const std::vector<T>& items, F&& each) {
  if (items.empty()) return;
  json list = json::array();
  for (const T& item : items) list.push_back(each(item));
  out[key] = std::move(list);
}

void putText(json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Takes a level's own entries before going down, with seen shared by the whole walk. If a parent
// and its child both list path "a", the parent's entry is kept.
void visit(const std::vector<DownloadedAttestation>& own, const std::vector<NestedResult>& nested,
           std::set<std::string>& seen, std::vector<DownloadedAttestation>& out) {
  for (const DownloadedAttestation& a : own) {
    if (seen.insert(a.Path).second) out.push_back(a);
  }
  for (const NestedResult& n : nested) visit(n.DownloadedAttestations, n.NestedResults, seen, out);
}

}  // namespace

// The default applies to callers of this method only: ToJSON writes the raw field and omits it
// when empty.
std::string Result::Subject() const {
  return VerificationSubject.empty() ? std::string(kSubjectMaterialized) : VerificationSubject;
}

std::vector<DownloadedAttestation> CollectDownloadedAttestations(const Result* result) {
  std::vector<DownloadedAttestation> out;
  if (result == nullptr) return out;
  std::set<std::string> seen;
  visit(result->DownloadedAttestations, result->NestedResults, seen, out);
  return out;
}

// The members a result and a nested result share.
template <class R>
json sharedJSON(const R& r) {
  // These two members are written even when they are 0 or empty.
  json out = {{"verificationCoverage", r.VerificationCoverage}, {"details", r.Details}};
  putText(out, "coordinates", r.Coordinates);
  putList(out, "nestedResults", r.NestedResults, [](const NestedResult& n) { return ToJSON(n); });
  putList(out, "verificationMethods", r.VerificationMethods, methodJSON);
  putList(out, "verificationErrors", r.VerificationErrors, errorJSON);
  putList(out, "downloadedAttestations", r.DownloadedAttestations, attestationJSON);
  // Written only when true, so an absent member means false.
  if (r.Indeterminate) out["indeterminate"] = true;
  return out;
}

json ToJSON(const NestedResult& r) {
  json out = sharedJSON(r);
  out["path"] = r.Path;
  putText(out, "verificationMethod", r.VerificationMethod);
  return out;
}

json ToJSON(const Result& r) {
  json out = sharedJSON(r);
  putText(out, "primaryMethod", r.PrimaryMethod);
  if (r.VerificationCoverageIsAggregate) out["verificationCoverageIsAggregate"] = true;
  putText(out, "verificationSubject", r.VerificationSubject);
  return out;
}

}  // namespace zolva::analyzer
