/*
 * Collects the in-toto statements attached to an image. The three public reads differ only in the
 * check options and identities they hand to read, which resolves the reference to a digest once
 * and then gathers legacy layers followed by bundle referrers. Mode carries that choice into both
 * gatherers, which verify where asked and pass each payload through SubjectAdmits before returning
 * it. Entries that fail verification are dropped or fail the read depending on the mode, whereas
 * registry errors and exceeded size limits fail the whole read.
 */
#include "sigstore/attestations/reader.h"

#include <algorithm>
#include <cctype>

#include "base/encoding.h"
#include "base/gotext.h"
#include "base/json.h"
#include "base/json_bounded.h"
#include "sigstore/bundle.h"
#include "sigstore/dsse.h"
#include "sigstore/settings.h"
#include "sigstore/verify.h"

namespace zolva::attestations {

namespace {

using nlohmann::json;

struct Digest {
  std::string algorithm;
  std::string hex;
  std::string String() const { return algorithm + ":" + hex; }
};

// Splits at the first colon and demands text on both sides: "sha256:ab12" gives "sha256" and
// "ab12", while ":ab12" and "sha256:" are refused. Whether the second part is hex is not checked
// here; bundleStatements finds out when it decodes it.
Result<Digest> splitDigest(const std::string& digest) {
  auto colon = digest.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == digest.size()) {
    return Errorf("invalid digest {}", gotext::Quote(digest));
  }
  return Digest{digest.substr(0, colon), digest.substr(colon + 1)};
}

// Tags allow [A-Za-z0-9_.-], starting with a word character, up to 128.
Result<std::string> attestationTag(const Digest& d) {
  // "sha256:ab12" becomes "sha256-ab12.att". A full sha256 digest gives 6 + 1 + 64 + 4 = 75
  // characters, within the limit; a sha512 digest would need 139 and is refused. The tag always
  // holds at least "-" and ".att", so reading tag[0] is in range.
  std::string tag = d.algorithm + "-" + d.hex + ".att";
  bool ok = tag.size() <= 128 && (std::isalnum(static_cast<unsigned char>(tag[0])) || tag[0] == '_');
  for (char c : tag) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') ok = false;
  }
  if (!ok) return Errorf("invalid tag {}", gotext::Quote(tag));
  return tag;
}

// Escapes ASCII characters other than letters, digits and underscore, so the text matches itself
// inside a regular expression: "a.b" becomes "a\.b". Bytes from 0x80 up are copied unescaped,
// which keeps multi-byte UTF-8 characters whole.
std::string quoteMeta(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && static_cast<unsigned char>(c) < 0x80) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Both pointers null means nothing is verified; identities alone means the built-in signers; both
// set means the caller's check options. The pointers are borrowed from read and its callers and
// must not outlive that call.
struct Mode {
  const CheckOptions* check = nullptr;
  const std::vector<sigstore::CertificateIdentity>* identities = nullptr;
  // Only the unverified mode admits statements that name no subject.
  bool allowNoSubject() const { return !check && !identities; }
};

// Reads all layers first and verifies them afterwards, because verification with check options
// fails only when no entry at all passes. An image without the tag gives an empty list, not an
// error.
Result<std::vector<Statement>> legacyStatements(const Context& ctx, Registry& registry, sigstore::SigstoreVerifier& v,
                                                const DigestReference& ref, const Digest& digest, const Mode& mode) {
  auto tag = attestationTag(digest);
  if (!tag.ok()) return Wrap(tag.error(), "getting attestation tag");
  auto manifest = registry.ManifestByTag(ctx, ref.repository, *tag);
  if (!manifest.ok()) return Wrap(manifest.error(), "fetching attestations");
  std::vector<Statement> out;
  if (!manifest->has_value()) return out;
  std::vector<LegacyEntry> entries;
  for (const Descriptor& layer : (*manifest)->layers) {
    auto content = registry.LayerContent(ctx, ref.repository, layer, kMaxBundleLayerBytes);
    if (!content.ok()) return Wrap(content.error(), "listing attestations");
    // LayerContent stops one byte past the limit, so a longer result means the layer was cut off
    // and must not be used.
    if (static_cast<int64_t>(content->size()) > kMaxBundleLayerBytes) {
      return Wrap(Errorf("attestation layer exceeds the {}-byte read limit", kMaxBundleLayerBytes), "listing attestations");
    }
    entries.push_back(LegacyEntry{std::move(*content), layer.annotations});
  }
  // This test has to come first: with check options the identities are set too, and the branch
  // below would then verify against the built-in signers instead of the caller's. The test for
  // entries keeps an image with no legacy layers from being reported as one where none matched.
  if (mode.check && !entries.empty()) {
    auto verified = VerifyLegacyAttestations(entries, digest.String(), *mode.check);
    if (!verified.ok()) return Wrap(verified.error(), "verifying attestations");
    entries = std::move(*verified);
  } else if (mode.identities && !entries.empty()) {
    // A verifying read admits no unchecked legacy statement: they are checked
    // like the bundles, against the same signers and the trusted root.
    ZOLVA_ASSIGN_OR_RETURN(auto root, v.trustedMaterial(ctx));
    // The fields are claim check, identities and trusted root, in that order. The root is obtained
    // only once there are entries to check.
    CheckOptions defaults{true, DefaultSigningIdentities(), root};
    // Uses the variant that sorts entries instead of the one that fails when none verifies, so
    // attestations by other signers are just left out of this read.
    auto checked = CheckLegacyAttestations(entries, digest.String(), defaults);
    if (!checked.ok()) return Wrap(checked.error(), "verifying attestations");
    entries = std::move(checked->verified);
  }
  for (const LegacyEntry& e : entries) {
    auto env = sigstore::ParseEnvelopeJSON(e.payload);
    if (!env.ok()) continue;  // unreadable entries are passed over
    // The subject is tested here even after verification, so a caller who turns claim_verification
    // off still gets only statements naming this digest. Only the unverified mode lets a statement
    // without subjects through.
    if (SubjectAdmits(env->payload, digest.String(), mode.allowNoSubject())) out.push_back(std::move(env->payload));
  }
  return out;
}

struct FetchedBundle {
  sigstore::Bundle bundle;
  int64_t bytes_read = 0;
};

// Follows a referrer to its manifest, the manifest to its single layer, and the layer to a parsed
// bundle. The limit is what the caller can still afford for this one, not a fixed size.
Result<FetchedBundle> fetchBundle(const Context& ctx, Registry& registry, const std::string& repository,
                                  const Descriptor& desc, int64_t limit) {
  ZOLVA_ASSIGN_OR_RETURN(Manifest manifest, registry.ManifestByDigest(ctx, repository, desc.digest));
  if (manifest.layers.size() != 1) return Errorf("expected exactly one layer, got {}", manifest.layers.size());
  const Descriptor& layer = manifest.layers[0];
  if (!gotext::HasPrefix(layer.media_type, sigstore::kBundleMediaTypePrefix)) {
    return Errorf("expected a bundle layer, got {}", gotext::Quote(layer.media_type));
  }
  // Refuses on the declared size before anything is downloaded. The content is measured again
  // after reading, because uncompressed content can be longer than the size the descriptor gives.
  if (layer.size < 0 || layer.size > limit) {
    return Errorf("bundle layer of {} bytes exceeds the {}-byte read limit", layer.size, limit);
  }
  ZOLVA_ASSIGN_OR_RETURN(std::string content, registry.LayerContent(ctx, repository, layer, limit));
  if (static_cast<int64_t>(content.size()) > limit) return Errorf("bundle layer exceeds the {}-byte read limit", limit);
  ZOLVA_ASSIGN_OR_RETURN(sigstore::Bundle bundle, sigstore::ParseBundle(content));
  // ParseBundle accepts versions 0.1 to 0.3, so this leaves only 0.3.
  if (!bundle.version.AtLeast(0, 3)) return NewError("bundle version too old");
  return FetchedBundle{std::move(bundle), static_cast<int64_t>(content.size())};
}

// Fetches every bundle before verifying the first, so a referrer that cannot be fetched or parsed
// fails the read in all modes. Verification then works bundle by bundle.
Result<std::vector<Statement>> bundleStatements(const Context& ctx, Registry& registry, sigstore::SigstoreVerifier& v,
                                                const DigestReference& ref, const Digest& digest, const Mode& mode) {
  auto referrers = registry.Referrers(ctx, ref.repository, digest.String());
  if (!referrers.ok()) return Wrap(referrers.error(), "listing referrers");
  std::vector<sigstore::Bundle> bundles;
  int64_t budget = kMaxBundleBytesPerImage;
  for (const Descriptor& d : *referrers) {
    // Images carry referrers of other kinds too; those are skipped before they cost a request or
    // any of the budget.
    if (!gotext::HasPrefix(d.artifact_type, sigstore::kBundleMediaTypePrefix)) continue;
    // Each bundle may use 64 MiB or whatever is left of the image's 256 MiB, if that is less.
    // After 230 MiB the next limit is 26 MiB. As no bundle can exceed its limit, the budget does
    // not go below zero; once it is zero, a further bundle with content fails the read.
    auto fetched = fetchBundle(ctx, registry, ref.repository, d, std::min(budget, kMaxBundleLayerBytes));
    if (!fetched.ok()) return Wrapf(fetched.error(), "fetching bundle referrer {}", d.digest);
    budget -= fetched->bytes_read;
    bundles.push_back(std::move(fetched->bundle));
  }
  auto digest_bytes = encoding::HexDecode(digest.hex);
  if (!digest_bytes.ok()) return Wrap(digest_bytes.error(), "decoding digest");
  std::vector<Statement> out;
  for (const sigstore::Bundle& b : bundles) {
    // Bundles that sign a plain message, or an envelope of another payload type, hold no in-toto
    // statement and are skipped without an error.
    if (!b.dsse_envelope || b.dsse_envelope->payload_type != sigstore::kInTotoPayloadType) continue;
    std::string statement = b.dsse_envelope->payload;
    if (mode.identities) {
      auto verified = v.VerifyBundleForDigest(ctx, b, digest.algorithm, *digest_bytes, *mode.identities);
      if (!verified.ok()) {
        // Only the verification-failed error means the bundle does not count. Other errors mean
        // the check itself could not be made, and dropping the bundle then would make an outage
        // look like a missing attestation.
        if (Is(verified.error(), sigstore::ErrBundleVerificationFailed())) continue;  // another signer's bundle
        return verified.error();
      }
      // From here on the statement is what the verifier returned, not the payload read earlier, so
      // what is handed out is what was checked.
      statement = std::move(*verified);
    }
    if (SubjectAdmits(statement, digest.String(), mode.allowNoSubject())) out.push_back(std::move(statement));
  }
  return out;
}

}  // namespace

// Refuses identities that leave either side open, since "any subject of this issuer" or "any
// issuer with this subject" would accept far more signers than intended. An empty list is an error
// too, not a wildcard.
Result<std::vector<sigstore::CertificateIdentity>> CertificateIdentities(const std::vector<SigningIdentity>& ids) {
  if (ids.empty()) return NewError("at least one signing identity is required");
  std::vector<sigstore::CertificateIdentity> out;
  for (const SigningIdentity& id : ids) {
    if (id.issuer.empty() && id.issuer_regexp.empty()) {
      return Errorf("signing identity for subject {} does not constrain the issuer",
                    gotext::Quote(id.subject.empty() ? id.subject_regexp : id.subject));
    }
    if (id.subject.empty() && id.subject_regexp.empty()) {
      return Errorf("signing identity for issuer {} does not constrain the subject",
                    gotext::Quote(id.issuer.empty() ? id.issuer_regexp : id.issuer));
    }
    // The argument order is issuer, issuer pattern, subject, subject pattern, which differs from
    // the field order of SigningIdentity; four strings in the wrong order would still compile.
    auto built = sigstore::NewCertificateIdentity(id.issuer, id.issuer_regexp, id.subject, id.subject_regexp);
    if (!built.ok()) return Wrap(built.error(), "building certificate identity");
    out.push_back(std::move(*built));
  }
  return out;
}

std::vector<SigningIdentity> DefaultSigningIdentities() {
  const std::string issuer = sigstore::CurrentTrustSettings().platform_issuer;
  // The closing slash ends the issuer's name. For an issuer "ab.c" the pattern is "^ab\.c/", which
  // matches "ab.c/x" but neither "ab.cd/x" nor "abxc/x". An empty issuer setting is refused later
  // by CertificateIdentities.
  return {SigningIdentity{issuer, "", "", "^" + quoteMeta(issuer) + "/"}};
}

// Looks for one subject whose sha256 value, with the prefix added, equals the digest exactly,
// including letter case. Digests under other algorithms are not consulted. Unparsable statements
// are refused whatever allow_no_subject says.
bool SubjectAdmits(std::string_view statement, const std::string& digest, bool allow_no_subject) {
  json doc = boundedjson::ParseOrDiscarded(statement);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto subjects = doc.find("subject");
  // A missing, null or empty list all count as naming no subject. A list with unusable subjects
  // does not, so allow_no_subject cannot rescue it.
  if (subjects == doc.end() || subjects->is_null() || (subjects->is_array() && subjects->empty())) {
    return allow_no_subject;
  }
  if (!subjects->is_array()) return false;
  for (const json& s : *subjects) {
    // A null element ends the search with a refusal, even if a later one would match; other
    // elements of the wrong shape are merely skipped.
    if (s.is_null()) return false;
    if (!s.is_object()) continue;
    auto d = s.find("digest");
    if (d == s.end() || !d->is_object()) continue;
    auto sha = d->find("sha256");
    if (sha == d->end() || !sha->is_string()) continue;
    if ("sha256:" + sha->get<std::string>() == digest) return true;
  }
  return false;
}

// Resolves the reference once, so both sources are read for the same digest even if a tag moves
// meanwhile. Legacy statements come first in the result, and an error from either source discards
// the other's statements.
Result<std::vector<Statement>> Reader::read(const Context& ctx, const std::string& reference, Registry& registry,
                                            const CheckOptions* check,
                                            const std::optional<std::vector<sigstore::CertificateIdentity>>& ids) const {
  auto ref = registry.ResolveDigest(ctx, reference);
  if (!ref.ok()) return Wrap(ref.error(), "resolving digest");
  auto digest = splitDigest(ref->digest);
  if (!digest.ok()) return Wrap(digest.error(), "parsing digest");
  // The mode points into ids, which belongs to the caller and lives until read returns.
  Mode mode{check, ids ? &*ids : nullptr};
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Statement> out, legacyStatements(ctx, registry, *verifier_, *ref, *digest, mode));
  ZOLVA_ASSIGN_OR_RETURN(std::vector<Statement> bundled, bundleStatements(ctx, registry, *verifier_, *ref, *digest, mode));
  for (auto& s : bundled) out.push_back(std::move(s));
  return out;
}

Result<std::vector<Statement>> Reader::UnverifiedStatements(const Context& ctx, const std::string& reference,
                                                            Registry& registry) const {
  return read(ctx, reference, registry, nullptr, std::nullopt);
}

Result<std::vector<Statement>> Reader::Statements(const Context& ctx, const std::string& reference,
                                                  Registry& registry) const {
  ZOLVA_ASSIGN_OR_RETURN(auto ids, CertificateIdentities(DefaultSigningIdentities()));
  return read(ctx, reference, registry, nullptr, ids);
}

Result<std::vector<Statement>> Reader::VerifiedStatements(const Context& ctx, const std::string& reference,
                                                          Registry& registry, const CheckOptions* check) const {
  // Must be refused and not passed on: null check options together with identities is how read
  // recognises the built-in mode.
  if (!check) return NewError("verified reads require cosign check options");
  ZOLVA_ASSIGN_OR_RETURN(auto ids, CertificateIdentities(check->identities));
  return read(ctx, reference, registry, check, ids);
}

}  // namespace zolva::attestations
