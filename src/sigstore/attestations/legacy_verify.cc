// Verification of legacy attestation images: each layer a DSSE envelope,
// its signing certificate, chain and transparency-log record in the
// layer's annotations.
#include <openssl/x509.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "sigstore/attestations/reader.h"
#include "sigstore/bundle.h"
#include "sigstore/certificate.h"
#include "sigstore/dsse.h"
#include "sigstore/openssl_util.h"
#include "sigstore/tlog.h"

namespace zolva::attestations {

namespace {

using nlohmann::json;
namespace ossl = sigstore::ossl;

// Missing and empty annotations look the same to callers, both giving an empty string, which is
// why verifyEntry tests the bundle text with empty().
std::string annotation(const LegacyEntry& e, std::string_view key) {
  auto it = e.annotations.find(std::string(key));
  return it == e.annotations.end() ? std::string() : it->second;
}

// Builds the same TlogEntry that bundle parsing yields, but from the annotation's own layout:
// body, logID, integratedTime and logIndex sit under "Payload", while the signed timestamp sits
// beside it. No inclusion proof is set here.
Result<sigstore::TlogEntry> tlogEntryFromAnnotation(const std::string& text) {
  json doc = boundedjson::ParseOrDiscarded(text);
  if (doc.is_discarded() || !doc.is_object()) return NewError("transparency log record is not JSON");
  // The two lambdas turn a missing or wrongly typed field into "" or 0 instead of throwing, so a
  // bad record is left to the later checks to refuse.
  auto str = [](const json& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [](const json& j, const char* k) -> int64_t {
    auto it = j.find(k);
    return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  };
  auto payload_it = doc.find("Payload");
  if (payload_it == doc.end() || !payload_it->is_object()) return NewError("transparency log record has no payload");
  const json& payload = *payload_it;
  sigstore::TlogEntry e;
  ZOLVA_ASSIGN_OR_RETURN(e.canonicalized_body, encoding::Base64Decode(str(payload, "body")));
  ZOLVA_ASSIGN_OR_RETURN(std::string set, encoding::Base64Decode(str(doc, "SignedEntryTimestamp")));
  e.signed_entry_timestamp = std::move(set);
  ZOLVA_ASSIGN_OR_RETURN(e.log_id, encoding::HexDecode(str(payload, "logID")));
  e.integrated_time = num(payload, "integratedTime");
  e.log_index = num(payload, "logIndex");
  // Kind and version have no field of their own in the annotation; they are read out of the
  // decoded body. A body that is not a JSON object leaves both empty.
  json body = boundedjson::ParseOrDiscarded(e.canonicalized_body);
  if (body.is_object()) {
    e.kind = str(body, "kind");
    e.version = str(body, "apiVersion");
  }
  return e;
}

// One matching subject is enough. With algorithm "sha256" and hex "ab12", a subject whose digest
// is {"sha256": "AB12"} matches, because the statement's value is lowercased before comparing; hex
// itself is compared as given. Subjects of the wrong shape are passed over.
bool claimHolds(const std::string& statement, const std::string& algorithm, const std::string& hex) {
  json doc = boundedjson::ParseOrDiscarded(statement);
  if (!doc.is_object()) return false;
  auto subjects = doc.find("subject");
  if (subjects == doc.end() || !subjects->is_array()) return false;
  for (const json& s : *subjects) {
    if (!s.is_object()) continue;
    auto d = s.find("digest");
    if (d == s.end() || !d->is_object()) continue;
    auto v = d->find(algorithm);
    if (v != d->end() && v->is_string() && gotext::ToLower(v->get<std::string>()) == hex) return true;
  }
  return false;
}

// Runs the checks in order and returns the first failure, whose message becomes the entry's
// reason. The order matters: the chain check needs the time taken from the log entry, and the
// timestamp check needs the issuer taken from the verified chain.
Status verifyEntry(const LegacyEntry& entry, const std::string& algorithm, const std::string& hex,
                   const CheckOptions& check, const std::vector<sigstore::CertificateIdentity>& identities,
                   const sigstore::SCTChecker& scts) {
  // Dereferenced without a test; CheckLegacyAttestations has already refused a null root.
  const sigstore::TrustedRoot& root = *check.trusted;
  auto leaf = ossl::ParseCertificatePEM(annotation(entry, kAnnotationCertificate));
  if (!leaf.ok()) return NewError("no signing certificate");
  // chain holds raw pointers into the certificates that chain_owned keeps alive, so both must last
  // until the chain has been verified.
  std::vector<ossl::X509Ptr> chain_owned;
  std::vector<X509*> chain;
  {
    std::string rest = annotation(entry, kAnnotationChain);
    while (true) {
      auto c = ossl::ParseCertificatePEM(rest);
      if (!c.ok()) break;
      chain.push_back(c->get());
      chain_owned.push_back(std::move(*c));
      auto end = rest.find("-----END CERTIFICATE-----");
      if (end == std::string::npos) break;
      // The END marker is 25 characters long, so rest now starts just behind the certificate that
      // was parsed. The loop stops at the first text that yields no certificate; an absent
      // annotation therefore gives an empty chain.
      rest = rest.substr(end + 25);
    }
  }
  ZOLVA_ASSIGN_OR_RETURN(sigstore::DsseEnvelope env, sigstore::ParseEnvelopeJSON(entry.payload));
  // DSSE signatures cover the pre-authentication encoding, which binds the payload type to the
  // payload, and not the bare payload.
  const std::string pae = sigstore::PAE(env.payload_type, env.payload);
  EVP_PKEY* key = X509_get0_pubkey(leaf->get());
  // One signature that verifies under the leaf's key is enough; an envelope without signatures
  // fails, since any_of over nothing is false.
  bool signed_ok = key && std::any_of(env.signatures.begin(), env.signatures.end(), [&](const sigstore::DsseSignature& s) {
                     return ossl::VerifyMessage(key, pae, s.sig).ok();
                   });
  if (!signed_ok) return NewError("envelope signature does not verify");
  const std::string bundle_text = annotation(entry, kAnnotationBundle);
  if (bundle_text.empty()) return NewError("no transparency log record");
  ZOLVA_ASSIGN_OR_RETURN(sigstore::TlogEntry tlog, tlogEntryFromAnnotation(bundle_text));
  ZOLVA_ASSIGN_OR_RETURN(sigstore::TlogEntryCheck logged, sigstore::VerifyTlogEntry(tlog, root));
  // VerifyTlogBody takes a Bundle, so the envelope is wrapped in one with nothing else filled in.
  // The check ties the log record to this envelope and this leaf, not just to some genuine entry.
  sigstore::Bundle as_bundle;
  as_bundle.dsse_envelope = env;
  ZOLVA_RETURN_IF_ERROR(sigstore::VerifyTlogBody(tlog, as_bundle, ossl::CertificateDER(leaf->get())));
  // Signing certificates are short-lived, so the chain is judged at the time the log recorded the
  // signature and not at the present time.
  ZOLVA_ASSIGN_OR_RETURN(auto verified_chain,
                         sigstore::VerifyCertificateChain(leaf->get(), chain, root, logged.integrated_time));
  if (!root.ctlogs.empty()) {
    // The certificate after the leaf is its issuer; a verified chain of one certificate stands as
    // its own issuer. The issuer is needed because a timestamp embedded in a certificate is signed
    // over the issuer's key hash as well.
    X509* issuer = verified_chain.size() > 1 ? verified_chain[1].get() : verified_chain[0].get();
    ZOLVA_ASSIGN_OR_RETURN(int valid, scts.CountValid(leaf->get(), issuer));
    if (valid < 1) return NewError("no valid signed certificate timestamp");
  }
  const std::string san = sigstore::CertificateSAN(leaf->get());
  const std::string issuer = sigstore::CertificateOIDCIssuer(leaf->get());
  // Issuer and subject must match within the same identity; an issuer accepted by one and a
  // subject accepted by another do not combine.
  bool identity_ok = std::any_of(identities.begin(), identities.end(), [&](const sigstore::CertificateIdentity& id) {
    return id.issuer.Matches(issuer) && id.san.Matches(san);
  });
  if (!identity_ok) {
    return Errorf("certificate identity {} (issuer {}) is not accepted", gotext::Quote(san), gotext::Quote(issuer));
  }
  if (check.claim_verification && !claimHolds(env.payload, algorithm, hex)) {
    return NewError("statement does not name the image digest");
  }
  return OkStatus();
}

}  // namespace

Result<LegacyCheck> CheckLegacyAttestations(const std::vector<LegacyEntry>& entries, const std::string& digest,
                                            const CheckOptions& check) {
  // Tested first because the checker below and verifyEntry both dereference the pointer.
  if (!check.trusted) return NewError("check options carry no trusted material");
  ZOLVA_ASSIGN_OR_RETURN(auto identities, CertificateIdentities(check.identities));
  auto colon = digest.find(':');
  if (colon == std::string::npos) return Errorf("invalid digest {}", gotext::Quote(digest));
  // "sha256:ab12" splits into algorithm "sha256" and hex "ab12", the key and value that claimHolds
  // looks for.
  const std::string algorithm = digest.substr(0, colon), hex = digest.substr(colon + 1);
  ZOLVA_ASSIGN_OR_RETURN(sigstore::SCTChecker scts, sigstore::SCTChecker::New(*check.trusted));
  LegacyCheck out;
  for (const LegacyEntry& e : entries) {
    Status st = verifyEntry(e, algorithm, hex, check, identities, scts);
    if (st.ok()) {
      out.verified.push_back(e);
    } else {
      // A failing entry does not stop the loop, so one bad layer cannot hide a good one.
      out.reasons.push_back(st.error().Message());
    }
  }
  return out;
}

Result<std::vector<LegacyEntry>> VerifyLegacyAttestations(const std::vector<LegacyEntry>& entries,
                                                          const std::string& digest, const CheckOptions& check) {
  ZOLVA_ASSIGN_OR_RETURN(LegacyCheck checked, CheckLegacyAttestations(entries, digest, check));
  // An empty list of entries also ends here, with no reasons to show; legacyStatements therefore
  // calls this only when it has entries.
  if (checked.verified.empty()) return Errorf("no matching attestations: {}", gotext::Join(checked.reasons, "; "));
  return std::move(checked.verified);
}

}  // namespace zolva::attestations
