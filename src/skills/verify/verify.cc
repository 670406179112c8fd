/*
 * Decides whether an artifact is signed by one expected identity, either from bundles attached to
 * it in a registry or from a bundle handed in with the bytes. The registry path lists the
 * referrers of a digest, fetches the candidates one by one under a size limit and a shared byte
 * budget, and stops at the first that verifies. A candidate that is malformed or does not verify
 * only adds a reason to the final verdict, whereas a failed fetch of another kind ends the check
 * with an error. That split rests on the malformed-bundle sentinel, so the choice of error in
 * fetchBundle decides how Verify goes on. Both paths build a new bundle verifier per call and
 * change nothing in the Verifier.
 */
#include "skills/verify/verify.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "frame/signing_endpoints.h"
#include "oci/digest.h"
#include "oci/io.h"
#include "primitives/uidp/uidp.h"
#include "sigstore/identity.h"

namespace zolva::skills::verify {

namespace {

// "malformed bundle: <text>", matching both the sentinel and `cause`.
class MalformedNode final : public ErrorNode {
 public:
  MalformedNode(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return ErrMalformedBundle().Message() + ": " + text_; }
  // Naming the sentinel as a cause is what lets Verify recognise the failure with Is and move on
  // to the next candidate.
  std::vector<Error> Causes() const override {
    std::vector<Error> out{ErrMalformedBundle()};
    // An empty Error means there is no underlying cause, as when the layer count is wrong.
    if (cause_) out.push_back(cause_);
    return out;
  }

 private:
  std::string text_;
  Error cause_;
};

Error malformed(std::string text, Error cause = Error()) {
  return Error(std::make_shared<MalformedNode>(std::move(text), std::move(cause)));
}

zolva::Result<sigstore::BundleVerifier> newBundleVerifier(const std::shared_ptr<const sigstore::TrustedRoot>& root,
                                                          bool requireSCT) {
  sigstore::VerifierConfig config;
  // A bundle needs at least one transparency log entry and one observer timestamp to verify. A
  // signed certificate timestamp is required only when the Verifier was built with requireSCT.
  config.min_tlog_entries = 1;
  config.min_observer_timestamps = 1;
  config.min_scts = requireSCT ? 1 : 0;
  zolva::Result<sigstore::BundleVerifier> v = sigstore::BundleVerifier::New(root, config);
  if (!v.ok()) return Wrap(v.error(), "creating bundle verifier");
  return v;
}

// The list holds a single identity, so no other signer can satisfy the verifier. checkArguments
// has already refused an empty issuer or SAN by the time this is called.
zolva::Result<std::vector<sigstore::CertificateIdentity>> exactIdentity(const Identity& id) {
  zolva::Result<sigstore::CertificateIdentity> ci = sigstore::NewCertificateIdentity(id.Issuer, "", id.SAN, "");
  if (!ci.ok()) return Wrap(ci.error(), "building certificate identity");
  return std::vector<sigstore::CertificateIdentity>{*ci};
}

// The signature, artifact digest and identity are checked first, and the statement is looked at
// only in a bundle that passed. logIndex is written on success only.
Status verifyBundle(const sigstore::BundleVerifier& v, const sigstore::Bundle& bundle,
                    const sigstore::ArtifactPolicy& artifact, const std::vector<sigstore::CertificateIdentity>& ids,
                    std::optional<int64_t>& logIndex) {
  ZOLVA_ASSIGN_OR_RETURN(sigstore::VerifiedBundle verified, v.Verify(bundle, artifact, ids));
  // A bundle over a bare message signature can verify yet has no statement. It is refused here,
  // while VerifyBlob requires that very form.
  if (!verified.statement) return NewError("bundle does not sign an in-toto statement");
  // The same identity may sign other attestations about the same digest, and those must not count
  // as a signature of the skill.
  if (verified.predicate_type != kCosignSignPredicate) {
    return Errorf("statement predicate type is {}, want {}", gotext::Quote(verified.predicate_type),
                  gotext::Quote(kCosignSignPredicate));
  }
  logIndex = verified.log_index;
  return OkStatus();
}

// With no log entries the result is empty, and ToJSON then leaves the key out.
std::optional<int64_t> firstLogIndex(const sigstore::Bundle& b) {
  if (b.material.tlog_entries.empty()) return std::nullopt;
  return b.material.tlog_entries.front().log_index;
}

// An empty Error means the version is accepted; callers test the returned value as a condition.
Error checkVersion(const sigstore::Bundle& b) {
  if (!b.version.AtLeast(0, 3)) return malformed("bundle version older than v0.3");
  return Error();
}

}  // namespace

const Error& ErrMalformedBundle() {
  // A static inside the function is built on first use, so other static initialisers can call this
  // without depending on their order.
  static const Error e = NewError("malformed bundle");
  return e;
}

nlohmann::ordered_json ToJSON(const Result& r) {
  nlohmann::ordered_json j = {{"status", r.Status}, {"digest", r.Digest}};
  if (!r.Issuer.empty()) j["issuer"] = r.Issuer;
  if (!r.Identity.empty()) j["identity"] = r.Identity;
  // Tests whether the index is present, not its value, so a log index of 0 is still written.
  if (r.LogIndex) j["logIndex"] = *r.LogIndex;
  if (!r.Reason.empty()) j["reason"] = r.Reason;
  return j;
}

void to_json(nlohmann::ordered_json& j, const Result& r) { j = ToJSON(r); }

const std::map<std::string, std::string>& ProdBindings() {
  static const std::map<std::string, std::string> bindings = {
      {"public", endpoints::kPublicSkillsBinding},
      {"zolvane", endpoints::kZolvaneSkillsBinding},
  };
  return bindings;
}

zolva::Result<Identity> ProdIdentity(std::string_view bindingUIDP) {
  if (bindingUIDP.empty()) return NewError("binding UIDP is empty");
  if (!uidp::Valid(bindingUIDP)) return Errorf("binding UIDP {} is not a valid UIDP", gotext::Quote(bindingUIDP));
  // A UIDP without a slash names a root and would give a well-formed SAN that stands for no
  // service principal.
  if (bindingUIDP.find('/') == std::string_view::npos) {
    return Errorf("binding UIDP {} is a root UID, not a service principal", gotext::Quote(bindingUIDP));
  }
  std::string issuer = endpoints::kProdSigningIssuer;
  return Identity{issuer, issuer + "/" + std::string(bindingUIDP)};
}

// Both public checks call this before any other work, so the code after it can count on a full
// identity and a non-null trusted root.
Status Verifier::checkArguments(const Identity& id) const {
  if (id.Issuer.empty() || id.SAN.empty()) return NewError("identity must name both an issuer and a SAN");
  if (!trusted_) return NewError("verifier has no trusted material");
  return OkStatus();
}

zolva::Result<sigstore::BundleVerifier> Verifier::bundleVerifier() const {
  return newBundleVerifier(trusted_, requireSCT_);
}

zolva::Result<std::vector<oci::Descriptor>> discoverBundles(const oci::Reference& digestRef,
                                                            const oci::remote::Options& opts) {
  zolva::Result<oci::IndexManifest> index = oci::remote::Referrers(digestRef, opts);
  if (!index.ok()) return Wrapf(index.error(), "listing referrers of {}", digestRef.Name());
  // A cut-off list could hide the one good bundle and turn a signed skill into an unsigned or
  // failed one, so a full page is an error. The count is taken before filtering: 100 descriptors
  // are refused even if none is a bundle.
  if (index->manifests.size() >= kReferrersPage) {
    return Errorf("referrers index of {} has {} descriptors, a full page: possibly truncated", digestRef.Name(),
                  index->manifests.size());
  }
  std::vector<oci::Descriptor> out;
  for (const oci::Descriptor& d : index->manifests) {
    // Other referrers are dropped without a reason, so they do not count as failed bundles. The
    // manifest's media type is checked later, in Verify.
    if (d.artifact_type == kBundleMediaType) out.push_back(d);
  }
  return out;
}

// Failures of the bundle's own form are returned as malformed, which lets Verify try the next
// candidate. Registry failures and exceeded limits are returned without that sentinel and stop it.
zolva::Result<FetchedBundle> fetchBundle(const oci::Reference& ref, int64_t limit, const oci::remote::Options& opts,
                                         int64_t& bytesRead) {
  // Set first so that an early return charges nothing to the caller's budget.
  bytesRead = 0;
  ZOLVA_ASSIGN_OR_RETURN(oci::ImagePtr image, oci::remote::Image(ref, opts));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<oci::LayerPtr> layers, image->Layers());
  if (layers.size() != 1) return malformed(fmt::format("expected exactly one layer, got {}", layers.size()));
  ZOLVA_ASSIGN_OR_RETURN(std::string mediaType, layers[0]->MediaType());
  if (mediaType != kBundleMediaType) {
    return malformed(fmt::format("layer media type {}, want {}", gotext::Quote(mediaType), gotext::Quote(kBundleMediaType)));
  }
  ZOLVA_ASSIGN_OR_RETURN(int64_t size, layers[0]->Size());
  // Turns down a layer by its declared size before its content is read. A size equal to the limit
  // is accepted.
  if (size < 0 || size > limit) {
    return Errorf("bundle layer of {} bytes exceeds the {}-byte read limit", size, limit);
  }
  ZOLVA_ASSIGN_OR_RETURN(oci::ReaderPtr content, layers[0]->Uncompressed());
  // The limit is applied again while reading, because the declared size may be wrong and the
  // uncompressed content may be larger than the stored layer.
  zolva::Result<std::string> raw = oci::ReadAll(*content, limit);
  if (!raw.ok()) {
    if (raw.error().As<oci::SizeLimitError>()) return Errorf("bundle layer exceeds the {}-byte read limit", limit);
    return raw.error();
  }
  // Recorded before parsing, so that a bundle that turns out malformed still counts against the
  // budget.
  bytesRead = static_cast<int64_t>(raw->size());
  zolva::Result<sigstore::Bundle> bundle = sigstore::ParseBundle(*raw);
  if (!bundle.ok()) return malformed(bundle.error().Message(), bundle.error());
  if (Error old = checkVersion(*bundle)) return old;
  return FetchedBundle{std::move(*bundle), bytesRead};
}

// Shows the first three reasons and counts the rest: five reasons give three texts and "; and 2
// more". Verify adds exactly one reason per rejected candidate, so the size of the list is also
// the number of bundles tried.
std::string failedReason(const std::string& digest, const Identity& id, const std::vector<std::string>& reasons) {
  std::string out = fmt::format("none of {} sigstore bundles on {} verified as {} (issuer {})", reasons.size(), digest,
                                id.SAN, id.Issuer);
  for (size_t i = 0; i < reasons.size() && i < 3; ++i) out += "; " + reasons[i];
  if (reasons.size() > 3) out += fmt::format("; and {} more", reasons.size() - 3);
  return out;
}

zolva::Result<Result> Verifier::Verify(const Context& ctx, const oci::Reference& digestRef, const Identity& id,
                                       oci::remote::Options opts) const {
  ZOLVA_RETURN_IF_ERROR(checkArguments(id));
  zolva::Result<oci::Hash> digest = oci::NewHash(digestRef.Digest());
  if (!digest.ok()) return Wrapf(digest.error(), "parsing digest {}", digestRef.Name());
  // The artifact policy takes the digest as raw bytes, not as hex text.
  zolva::Result<std::string> raw = encoding::HexDecode(digest->hex);
  if (!raw.ok()) return Wrapf(raw.error(), "decoding digest {}", digestRef.Name());
  ZOLVA_ASSIGN_OR_RETURN(sigstore::BundleVerifier bv, bundleVerifier());
  ZOLVA_ASSIGN_OR_RETURN(std::vector<sigstore::CertificateIdentity> ids, exactIdentity(id));
  sigstore::ArtifactPolicy artifact = sigstore::ArtifactPolicy::Digest(digest->algorithm, *raw);
  opts.push_back(oci::remote::WithContext(ctx));

  ZOLVA_ASSIGN_OR_RETURN(std::vector<oci::Descriptor> candidates, discoverBundles(digestRef, opts));
  Result out;
  out.Digest = digest->String();
  // Unsigned means that no referrer was of the bundle type; once there is a candidate, the verdict
  // is either verified or failed.
  if (candidates.empty()) {
    out.Status = kUnsigned;
    out.Reason = "no sigstore bundle signature on " + out.Digest +
                 "; a legacy cosign .sig signature, if present, is not accepted";
    return out;
  }
  // Shared by all candidates, so that many large bundles cannot add up without bound. With the
  // defaults, three bundles of 4194304 bytes and one of 2097152 leave 2097152, which then becomes
  // the read limit of the next one.
  int64_t budget = maxBundleBudget;
  std::vector<std::string> reasons;
  for (const oci::Descriptor& d : candidates) {
    std::string name = d.digest.String();
    // Settled from the descriptor alone, so a candidate of the wrong type costs no fetch and no
    // budget.
    if (d.media_type != kOCIManifestMediaType) {
      reasons.push_back(fmt::format("bundle {}: {}: referrer media type {}, want {}", name,
                                    ErrMalformedBundle().Message(), gotext::Quote(d.media_type),
                                    gotext::Quote(kOCIManifestMediaType)));
      continue;
    }
    int64_t read = 0;
    zolva::Result<FetchedBundle> fetched =
        fetchBundle(oci::WithDigest(digestRef.Context(), name), std::min(maxBundleBytes, budget), opts, read);
    // Subtracted before the error is looked at, so malformed bundles use up budget too.
    budget -= read;
    if (!fetched.ok()) {
      // A registry failure or an exceeded limit says nothing about the signature, so it must not
      // be turned into a failed verdict.
      if (!Is(fetched.error(), ErrMalformedBundle())) return Wrapf(fetched.error(), "fetching bundle referrer {}", name);
      reasons.push_back(fmt::format("bundle {}: {}", name, fetched.error().Message()));
      continue;
    }
    std::optional<int64_t> index;
    Status ok = verifyBundle(bv, fetched->bundle, artifact, ids, index);
    if (!ok.ok()) {
      reasons.push_back(fmt::format("bundle {}: {}", name, ok.error().Message()));
      continue;
    }
    // The first bundle that verifies settles the verdict, and reasons gathered from earlier ones
    // are dropped. Issuer and identity are copied from the expected ones, which the verifier has
    // just matched.
    out.Status = kVerified;
    out.Issuer = id.Issuer;
    out.Identity = id.SAN;
    out.LogIndex = firstLogIndex(fetched->bundle);
    return out;
  }
  // Reached only when each candidate has left a reason.
  out.Status = kFailed;
  out.Reason = failedReason(out.Digest, id, reasons);
  return out;
}

// Works on bytes in memory and needs no registry. Bad arguments or a verifier that cannot be built
// are errors; from the size check on, every failure is a verdict with a reason.
zolva::Result<Result> Verifier::VerifyBlob(std::string_view artifact, std::string_view bundleJSON,
                                           const Identity& id) const {
  ZOLVA_RETURN_IF_ERROR(checkArguments(id));
  Result out;
  out.Digest = oci::SHA256(artifact).String();
  // Fills in the shared result and returns a copy of it, so the digest must be set before the
  // first use.
  auto failed = [&](const Error& cause) {
    out.Status = kFailed;
    out.Reason = fmt::format("bundle for {} did not verify as {} (issuer {}): {}", out.Digest, id.SAN, id.Issuer,
                             cause.Message());
    return out;
  };
  ZOLVA_ASSIGN_OR_RETURN(sigstore::BundleVerifier bv, bundleVerifier());
  ZOLVA_ASSIGN_OR_RETURN(std::vector<sigstore::CertificateIdentity> ids, exactIdentity(id));
  // An oversized bundle is a failed verdict here, whereas in Verify exceeding the limit is an
  // error. It is tested before parsing to keep large input away from the parser.
  if (static_cast<int64_t>(bundleJSON.size()) > maxBundleBytes) {
    return failed(malformed(fmt::format("bundle is {} bytes, over the {}-byte limit", bundleJSON.size(), maxBundleBytes)));
  }
  zolva::Result<sigstore::Bundle> bundle = sigstore::ParseBundle(bundleJSON);
  if (!bundle.ok()) return failed(malformed(bundle.error().Message(), bundle.error()));
  if (Error old = checkVersion(*bundle)) return failed(old);
  // A bundle that carries an in-toto statement instead is refused, since only a signature directly
  // over the artifact counts here.
  if (!bundle->message_signature) return failed(NewError("bundle carries no message signature"));
  zolva::Result<sigstore::VerifiedBundle> verified =
      bv.Verify(*bundle, sigstore::ArtifactPolicy::Bytes(std::string(artifact)), ids);
  if (!verified.ok()) return failed(verified.error());
  out.Status = kVerified;
  out.Issuer = id.Issuer;
  out.Identity = id.SAN;
  out.LogIndex = firstLogIndex(*bundle);
  return out;
}

}  // namespace zolva::skills::verify
