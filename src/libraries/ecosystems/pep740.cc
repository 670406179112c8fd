// PEP 740 provenance: each attestation becomes a Sigstore bundle that the
// caller's verifier checks; the provenance counts only when all verify.
#include <fmt/format.h>

#include "base/files.h"
#include "base/gopath.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "libraries/ecosystems/client.h"
#include "libraries/ecosystems/internal.h"

namespace zolva::ecosystems {

namespace {

using json = nlohmann::json;

// The pointer reaches into obj and is valid only while obj lives unchanged. A missing key and an
// obj that is no object both give null, so callers can chain lookups; a key holding JSON null
// still gives a non-null pointer.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text(const json* v) { return v && v->is_string() ? v->get<std::string>() : std::string(); }

// The number must be an integer in the JSON: 1 passes, while 1.0 and "1" do not.
bool isVersionOne(const json* v) { return v && v->is_number_integer() && v->get<int64_t>() == 1; }

// The Sigstore bundle of one attestation, or the reason it has none.
PEP740Step bundleOf(const json& attestation) {
  const json* material = member(attestation, "verification_material");
  const json* envelope = member(attestation, "envelope");
  std::string certificate = material ? text(member(*material, "certificate")) : "";
  const json* entries = material ? member(*material, "transparency_entries") : nullptr;
  std::string statement = envelope ? text(member(*envelope, "statement")) : "";
  std::string signature = envelope ? text(member(*envelope, "signature")) : "";
  // text() turns a missing field, a field of another type and an empty string into the same empty
  // result, so one emptiness test refuses all three.
  if (!isVersionOne(member(attestation, "version")) || certificate.empty() || !entries || !entries->is_array() ||
      entries->empty() || statement.empty() || signature.empty()) {
    return {{}, NewError("incomplete PEP 740 attestation")};
  }
  json bundle = {
      {"mediaType", "application/vnd.dev.sigstore.bundle+json;version=0.3"},
      {"verificationMaterial", {{"certificate", {{"rawBytes", certificate}}}, {"tlogEntries", *entries}}},
      {"dsseEnvelope",
       {{"payloadType", "application/vnd.in-toto+json"},
        {"payload", statement},
        {"signatures", json::array({{{"sig", signature}}})}}},
  };
  // The replace handler substitutes invalid UTF-8 in the copied strings, where the default handler
  // would throw.
  return {bundle.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

}  // namespace

// A returned list holds at least one step, and a step with an error is the last one, since reading
// stops there. Failures of the document itself come back as the Result's error instead.
Result<std::vector<PEP740Step>> ReadPEP740(std::string_view data) {
  json doc = boundedjson::ParseOrDiscarded(data);
  if (doc.is_discarded()) return NewError("parsing PEP 740 provenance: invalid JSON");
  if (!doc.is_object()) return NewError("parsing PEP 740 provenance: not a JSON object");
  const json* bundles = member(doc, "attestation_bundles");
  // A null list passes this test and gets the "unsupported or empty" message below, as a missing
  // one does.
  if (bundles && !bundles->is_array() && !bundles->is_null()) {
    return NewError("parsing PEP 740 provenance: attestation_bundles is not a list");
  }
  if (!isVersionOne(member(doc, "version")) || !bundles || !bundles->is_array() || bundles->empty()) {
    return NewError("unsupported or empty PEP 740 provenance");
  }
  std::vector<PEP740Step> steps;
  for (const json& b : *bundles) {
    const json* list = member(b, "attestations");
    if (!list || !list->is_array() || list->empty()) {
      steps.push_back({{}, NewError("empty PEP 740 attestation bundle")});
      return steps;
    }
    for (const json& a : *list) {
      steps.push_back(bundleOf(a));
      if (steps.back().error) return steps;
    }
  }
  return steps;
}

Status verifyPEP740(const Context& ctx, const std::string& provenance_path, const ProvenanceVerifier& verify) {
  if (!verify) return NewError("provenance verifier unavailable");
  // Fetched by this program into a folder of its choosing, as the bundle
  // beside it is written: read and written only in that folder.
  ZOLVA_ASSIGN_OR_RETURN(std::string data,
                         files::ReadBounded(provenance_path, static_cast<size_t>(kAttestationLimit),
                                            files::Confinement::Within(gopath::Dir(provenance_path))));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<PEP740Step> steps, ReadPEP740(data));
  const std::string bundle_path = gopath::Dir(provenance_path) + "/.pep740-verification-bundle.json";
  // Steps run in document order, so attestations ahead of a malformed one are verified before its
  // error is returned. As the list is never empty, reaching the end means at least one bundle was
  // verified.
  for (const PEP740Step& step : steps) {
    if (step.error) return step.error;
    // Each step overwrites the same file, so verify must have finished reading it when it returns.
    // The last bundle stays on disk, beside the provenance.
    ZOLVA_RETURN_IF_ERROR(internal::WritePrivateFile(bundle_path, step.bundle));
    if (auto st = verify(ctx, bundle_path); !st.ok()) {
      return WrapText(st.error(), "verifying PEP 740 attestation: " + st.error().Message());
    }
  }
  return OkStatus();
}

}  // namespace zolva::ecosystems
