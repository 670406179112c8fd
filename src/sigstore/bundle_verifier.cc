/*
 * Decides whether a bundle shows that an accepted identity signed the caller's artifact. New
 * builds the SCT checker once from the root, and Verify then runs a fixed sequence that returns at
 * the first failure: content signature, log entries, signed timestamps, minimum counts,
 * certificate chain, SCTs, identity. The log and timestamp steps collect the observer times at
 * which the chain is later checked, so they have to run before it. The result is returned only
 * after the last check, so callers never receive partly checked fields.
 */
#include "sigstore/bundle_verifier.h"

#include <algorithm>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "sigstore/dsse.h"
#include "sigstore/errors.h"
#include "sigstore/openssl_util.h"
#include "sigstore/timestamp.h"
#include "sigstore/tlog.h"

namespace zolva::sigstore {

namespace {

Error kindError(const Error& kind, std::string_view why) {
  return WrapText(kind, fmt::format("{}: {}", kind.Message(), why));
}

// The message signature as the checks see it: with the artifact's digest
// when the bundle states none.
zolva::Result<MessageSignature> effectiveMessage(const MessageSignature& ms, const ArtifactPolicy& artifact) {
  // Three cases follow. Given bytes, the digest is computed here and a digest stated by the bundle
  // must equal it. Given only a digest, it fills in for a bundle that states none. Otherwise both
  // algorithm and digest must agree: a sha512 bundle against a sha256 policy is refused, since the
  // two digests cannot be compared.
  MessageSignature out = ms;
  if (artifact.bytes) {
    std::string alg = ms.digest_algorithm.empty() ? "sha256" : ms.digest_algorithm;
    ZOLVA_ASSIGN_OR_RETURN(std::string digest, ossl::Digest(alg, *artifact.bytes));
    if (!ms.digest_algorithm.empty() && digest != ms.digest) {
      return kindError(ErrArtifactMismatch(), "artifact digest does not match the bundle's message digest");
    }
    out.digest_algorithm = alg;
    out.digest = std::move(digest);
    return out;
  }
  if (ms.digest_algorithm.empty()) {
    out.digest_algorithm = artifact.algorithm;
    out.digest = artifact.digest;
    return out;
  }
  if (ms.digest_algorithm != artifact.algorithm || ms.digest != artifact.digest) {
    return kindError(ErrArtifactMismatch(), "artifact digest does not match the bundle's message digest");
  }
  return out;
}

// The statement's subjects must name the artifact's digest.
Status checkSubjects(const nlohmann::json& statement, const ArtifactPolicy& artifact) {
  // Bytes are looked up under "sha256" only, while a digest policy looks under its own algorithm
  // name.
  std::string alg = artifact.bytes ? "sha256" : artifact.algorithm;
  std::string want;
  if (artifact.bytes) {
    want = encoding::HexEncode(ossl::SHA256(*artifact.bytes));
  } else {
    want = encoding::HexEncode(artifact.digest);
  }
  auto subjects = statement.find("subject");
  if (subjects == statement.end() || !subjects->is_array() || subjects->empty()) {
    return kindError(ErrArtifactMismatch(), "statement names no subject");
  }
  for (const auto& s : *subjects) {
    // Malformed subjects are passed over, not treated as errors; one matching subject is enough.
    if (!s.is_object()) continue;
    auto d = s.find("digest");
    if (d == s.end() || !d->is_object()) continue;
    auto v = d->find(alg);
    // Only the statement's hex is lower-cased, so the comparison relies on HexEncode writing lower
    // case.
    if (v != d->end() && v->is_string() && gotext::ToLower(v->get<std::string>()) == want) return OkStatus();
  }
  return kindError(ErrArtifactMismatch(), "no statement subject has the artifact's digest");
}

// Issuer and name must both match within the same identity; an issuer from one and a name from
// another do not combine. Both outputs are filled before any matching. On failure the error gives
// one reason for each identity, and a wrong issuer hides the name check for that identity.
Status checkIdentity(X509* leaf, const std::vector<CertificateIdentity>& identities, std::string& san,
                     std::string& issuer) {
  san = CertificateSAN(leaf);
  issuer = CertificateOIDCIssuer(leaf);
  std::vector<std::string> reasons;
  for (const CertificateIdentity& id : identities) {
    if (!id.issuer.Matches(issuer)) {
      reasons.push_back(fmt::format("certificate issuer {} is not {}", gotext::Quote(issuer), id.issuer.Describe()));
    } else if (!id.san.Matches(san)) {
      reasons.push_back(fmt::format("certificate subject alternative name {} is not {}", gotext::Quote(san),
                                    id.san.Describe()));
    } else {
      return OkStatus();
    }
  }
  return kindError(ErrIdentity(), gotext::Join(reasons, "; "));
}

}  // namespace

zolva::Result<BundleVerifier> BundleVerifier::New(std::shared_ptr<const TrustedRoot> root, VerifierConfig config) {
  if (!root) return NewError("verifier needs trusted material");
  BundleVerifier v;
  // The checker keeps a plain pointer to the root. Moving the shared_ptr into root_ below leaves
  // the object where it is, and copies of the verifier share both, so the root lives as long as
  // the checker needs it.
  ZOLVA_ASSIGN_OR_RETURN(SCTChecker checker, SCTChecker::New(*root));
  v.scts_ = std::make_shared<const SCTChecker>(std::move(checker));
  v.root_ = std::move(root);
  v.config_ = config;
  return v;
}

zolva::Result<VerifiedBundle> BundleVerifier::Verify(const Bundle& bundle, const ArtifactPolicy& artifact,
                                                     const std::vector<CertificateIdentity>& identities) const {
  // Without this, an empty list would fail only at the very end, with an error that carries no
  // reasons.
  if (identities.empty()) return NewError("at least one certificate identity is required");
  const VerificationMaterial& m = bundle.material;
  if (m.is_public_key || m.certificates.empty()) {
    // No certificate means no identity to check: such bundles are refused.
    return kindError(ErrCertificate(), "nil certificate provided: bundles signed with a bare public key are not accepted");
  }
  ZOLVA_ASSIGN_OR_RETURN(ossl::X509Ptr leaf, ossl::ParseCertificateDER(m.certificates[0]));
  // OpenSSL wants plain pointers, so extra borrows what extra_owned keeps alive until Verify
  // returns. The pointer is taken before the move, because c is null afterwards.
  std::vector<ossl::X509Ptr> extra_owned;
  std::vector<X509*> extra;
  for (size_t i = 1; i < m.certificates.size(); ++i) {
    ZOLVA_ASSIGN_OR_RETURN(ossl::X509Ptr c, ossl::ParseCertificateDER(m.certificates[i]));
    // The chain a bundle carries ends below the trusted root: a root there
    // would let the bundle bring its own anchor.
    if (X509_check_issued(c.get(), c.get()) == X509_V_OK) {
      return kindError(ErrCertificate(), "the bundle's certificate chain includes a root certificate");
    }
    extra.push_back(c.get());
    extra_owned.push_back(std::move(c));
  }
  // The key is borrowed from leaf and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(leaf.get());
  if (!key) return kindError(ErrCertificate(), "certificate has no usable public key");
  VerifiedBundle out;

  // The content: what was signed, and that the certificate's key signed it.
  std::optional<MessageSignature> message;
  std::string timestamped;  // the signature bytes a timestamp authority countersigned
  if (bundle.message_signature) {
    ZOLVA_ASSIGN_OR_RETURN(MessageSignature ms, effectiveMessage(*bundle.message_signature, artifact));
    if (!ossl::VerifyDigest(key, ms.digest_algorithm, ms.digest, ms.signature).ok()) {
      return kindError(ErrSignature(), "message signature does not verify with the certificate's key");
    }
    timestamped = ms.signature;
    message = std::move(ms);
  } else {
    // A bundle without a message signature is taken to hold an envelope, which is the rule of
    // exactly one content that ParseBundle enforces.
    const DsseEnvelope& env = *bundle.dsse_envelope;
    nlohmann::json statement = boundedjson::ParseOrDiscarded(env.payload);
    if (statement.is_discarded() || !statement.is_object()) {
      return kindError(ErrArtifactMismatch(), "DSSE payload is not a JSON statement");
    }
    ZOLVA_RETURN_IF_ERROR(checkSubjects(statement, artifact));
    // The signature covers this encoding of type and payload together, not the bare payload, so
    // changing either one breaks it.
    const std::string pae = PAE(env.payload_type, env.payload);
    bool signed_ok = std::any_of(env.signatures.begin(), env.signatures.end(), [&](const DsseSignature& s) {
      return ossl::VerifyMessage(key, pae, s.sig).ok();
    });
    if (!signed_ok) return kindError(ErrSignature(), "DSSE envelope signature does not verify with the certificate's key");
    // The list cannot be empty here: any_of over no signatures is false and has already returned.
    timestamped = env.signatures.front().sig;
    out.statement = env.payload;
    if (auto pt = statement.find("predicateType"); pt != statement.end() && pt->is_string()) {
      out.predicate_type = pt->get<std::string>();
    }
  }

  // The log entries, each bound to this bundle.
  int tlog_verified = 0, integrated = 0;
  const std::string leaf_der = ossl::CertificateDER(leaf.get());
  std::vector<ValidityPeriod> untimed_logs;  // logs of entries without a promised time
  for (const TlogEntry& e : m.tlog_entries) {
    // An entry that fails either check fails the whole bundle; it is not merely left out of the
    // count. The same holds for the signed timestamps further down.
    ZOLVA_ASSIGN_OR_RETURN(TlogEntryCheck check, VerifyTlogEntry(e, *root_));
    ZOLVA_RETURN_IF_ERROR(VerifyTlogBody(e, bundle, leaf_der, message ? &*message : nullptr));
    ++tlog_verified;
    // Only a verified promise makes the entry's time an observer time. Without one the entry still
    // counts towards min_tlog_entries, but its log's validity period is put aside to be tested
    // against the signed timestamps.
    if (check.promise_verified) {
      ++integrated;
      out.observer_times.push_back(check.integrated_time);
    } else {
      untimed_logs.push_back(check.log_validity);
    }
  }
  if (!m.tlog_entries.empty()) out.log_index = m.tlog_entries.front().log_index;
  int signed_times = 0;
  for (const std::string& ts : m.rfc3161_timestamps) {
    ZOLVA_ASSIGN_OR_RETURN(int64_t at, VerifyRFC3161Timestamp(ts, timestamped, *root_));
    // A log whose period has ended is trusted only for what it logged then.
    for (const ValidityPeriod& p : untimed_logs) {
      if (!p.Contains(at)) return kindError(ErrTlog(), "the entry's log was not valid at the signed timestamp's time");
    }
    out.observer_times.push_back(at);
    ++signed_times;
  }
  // For example, with one entry and a minimum of two, the text reads "1 verified transparency log
  // entries, want at least 2".
  auto need = [](int have, int want, std::string_view what) -> Status {
    if (have >= want) return OkStatus();
    return kindError(ErrThreshold(), fmt::format("{} {}, want at least {}", have, what, want));
  };
  ZOLVA_RETURN_IF_ERROR(need(tlog_verified, config_.min_tlog_entries, "verified transparency log entries"));
  ZOLVA_RETURN_IF_ERROR(need(integrated, config_.min_integrated_timestamps, "verified integrated timestamps"));
  ZOLVA_RETURN_IF_ERROR(need(signed_times, config_.min_signed_timestamps, "verified signed timestamps"));
  // At least one observer time is required even when the configured minimum is 0. That also
  // guarantees that the loop below runs, so chain is not empty when the SCT step reads chain[0].
  ZOLVA_RETURN_IF_ERROR(need(static_cast<int>(out.observer_times.size()),
                             std::max(config_.min_observer_timestamps, 1), "verified observer timestamps"));

  // The certificate must have been valid whenever an observer saw the signature.
  std::vector<std::shared_ptr<X509>> chain;
  // Each time must give a valid chain, and one failure refuses the bundle. The chain from the last
  // time is the one kept for the SCT step.
  for (int64_t at : out.observer_times) {
    ZOLVA_ASSIGN_OR_RETURN(chain, VerifyCertificateChain(leaf.get(), extra, *root_, at));
  }
  if (config_.min_scts > 0) {
    // The chain starts at the leaf, so its issuer is at index 1. A chain of one certificate serves
    // as its own issuer.
    X509* issuer = chain.size() > 1 ? chain[1].get() : chain[0].get();
    ZOLVA_ASSIGN_OR_RETURN(int scts, scts_->CountValid(leaf.get(), issuer));
    if (scts < config_.min_scts) {
      return kindError(ErrSCT(), fmt::format("{} valid signed certificate timestamps, want at least {}", scts,
                                             config_.min_scts));
    }
  }
  ZOLVA_RETURN_IF_ERROR(checkIdentity(leaf.get(), identities, out.san, out.issuer));
  return out;
}

}  // namespace zolva::sigstore
