// The signature step beside a local file, its failure sentences, and the
// merge of its method with the methods of the analysis by kind.
#include <any>

#include "base/gotext.h"
#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so a missing key
// and a value of another type look the same to callers. The stored type must be exactly T, and the
// pointer is valid only as long as r's entry.
template <class T>
const T* detail(const sigstore::Result& r, const char* key) {
  auto it = r.Details.find(key);
  return it == r.Details.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

// A null result, or a key that detail cannot read, leaves the field at its default.
SignatureDetails extractVerificationDetails(const sigstore::Result* verified) {
  SignatureDetails d;
  if (verified == nullptr) return d;
  if (const bool* found = detail<bool>(*verified, "found_signature_files")) d.foundSignatureFiles = *found;
  if (const auto* s = detail<std::string>(*verified, "signature_source")) d.signatureSource = *s;
  if (const auto* s = detail<std::string>(*verified, "verification_error")) d.verificationError = *s;
  if (const auto* s = detail<std::string>(*verified, "remote_error")) d.remoteError = *s;
  return d;
}

// The tests run in order and the first phrase found wins, so an error holding both "verification
// failed" and the digest phrase gets the general sentence. An empty error matches no phrase and
// reaches the unknown-error case.
std::string formatVerificationError(std::string_view error, std::string_view remote_error) {
  if (contains(error, "no signature files found")) {
    if (remote_error.empty()) return "Signature file(s) not found";
    return "Signature file(s) not found, remote verification: " + std::string(remote_error);
  }
  if (contains(error, "failed to get remote signature files") || contains(error, "failed to fetch remote signature files")) {
    return "Failed to download signature files from remote repository";
  }
  if (contains(error, "verification failed")) return "Signature verification failed: signature exists but validation failed";
  if (contains(error, "artifact does not match the digest signed by the bundle")) {
    return "Signature verification failed: bundle hash does not match artifact";
  }
  if (error.empty()) return "Signature verification failed with unknown error";
  return "Signature verification error: " + std::string(error);
}

// Compares the whole text, unlike formatVerificationError, so a longer message around a known
// phrase goes to the last line with its text appended. The mismatch sentence must stay the shared
// constant, because isFailedVerificationMethod and mergeVerificationMethods test for equality with
// it.
std::string formatRemoteVerificationError(std::string_view verification_error) {
  if (verification_error == "certificate parsing issue") {
    return "Signature files found remotely but verification failed: certificate parsing issue";
  }
  if (verification_error == "bundle hash does not match artifact") return std::string(kProvenanceMismatchSentence);
  if (verification_error.empty()) return "Signature files found remotely but verification failed";
  return "Signature files found remotely but verification failed: " + std::string(verification_error);
}

// The test is case-sensitive; the second phrase is the one formatVerificationError writes.
bool isNoSignatureFoundMethod(const VerificationMethod& m) {
  return contains(m.Details, "no signature file(s) found") || contains(m.Details, "Signature file(s) not found");
}

// Works on the wording of Details, so changing a failure sentence can change how methods are
// merged. A plain "Signature file(s) not found" holds neither word and does not count as failed.
bool isFailedVerificationMethod(const VerificationMethod& m) {
  return contains(m.Details, "error") || contains(m.Details, "failed") || m.Details == kProvenanceMismatchSentence;
}

void Analyzer::handleVerificationFailure(const sigstore::Result* verified, VerificationMethod& method) {
  if (verified == nullptr || !verified->Error) {
    method.Details = "Signature verification failed: unknown reason";
    return;
  }
  SignatureDetails d = extractVerificationDetails(verified);
  // Metadata recorded for the artifact can turn "not found" into "found" and replace the source,
  // which steers the choice of sentence below.
  if (auto meta = artifactMetadata(); meta && meta->FoundSignatures) {
    d.foundSignatureFiles = true;
    if (!meta->SignatureSource.empty()) d.signatureSource = meta->SignatureSource;
  }
  if (!d.foundSignatureFiles) {
    method.Details = formatVerificationError(verified->Error.Message(), d.remoteError);
    if (!d.remoteError.empty()) method.Location = "remote";
    return;
  }
  // Stands for signatures found locally; a remote source replaces it with a more specific
  // sentence.
  method.Details = "Signature verification failed: signature exists but validation failed";
  if (d.signatureSource == "remote") {
    method.Location = "remote";
    method.Details = formatRemoteVerificationError(d.verificationError);
  }
}

void Analyzer::performSignatureVerification(const Context& ctx, const std::string& path, Result& result) {
  if (!fileVerifier_) return;
  if (verbose_) {
    printf("Checking for signatures: {}\n", path);
    printf("File verifier available: true\n");
  }
  progress("Verifying signatures");
  sigstore::Outcome got = fileVerifier_->VerifyArtifactSignature(ctx, path);
  // Without a verifier or a result no method is recorded, which mergeVerificationMethods takes as
  // no signature step at all.
  if (!got.result) return;
  VerificationMethod method{"signature", "local", path, ""};
  // Success sets coverage, details and primary method; failure leaves them alone and only
  // describes itself in the method. Both add one entry to the list.
  if (got.result->Verified) {
    method.Details = "Signature verified successfully";
    result.VerificationCoverage = 100.0;
    result.Details = "Fully verified by Zolvane (signature verified)";
    result.PrimaryMethod = "signature verification";
  } else {
    handleVerificationFailure(&*got.result, method);
  }
  result.VerificationMethods.push_back(std::move(method));
}

// When both sides have methods, everything except the method list comes from by_kind. If by_kind
// has a method that did not fail, its failed ones and all the signature methods are dropped.
std::optional<Result> mergeVerificationMethods(const Result& signature, const std::optional<Result>& by_kind) {
  if (!by_kind) return signature;
  if (signature.VerificationMethods.empty()) return by_kind;
  Result merged = *by_kind;
  std::vector<VerificationMethod> kept;
  for (const VerificationMethod& m : merged.VerificationMethods) {
    if (!isFailedVerificationMethod(m)) kept.push_back(m);
  }
  if (!kept.empty()) {
    merged.VerificationMethods = std::move(kept);
    return merged;
  }
  // Reached when by_kind has no successful method. A provenance mismatch shows that signing data
  // was found, so a "no signature" line beside it would contradict it and is left out.
  bool mismatch = false;
  for (const VerificationMethod& m : merged.VerificationMethods) mismatch |= m.Details == kProvenanceMismatchSentence;
  std::vector<VerificationMethod> methods;
  for (const VerificationMethod& m : signature.VerificationMethods) {
    if (!(mismatch && isNoSignatureFoundMethod(m))) methods.push_back(m);
  }
  // Signature methods come first, then those of by_kind, failed ones included, so the report still
  // shows why nothing was verified.
  methods.insert(methods.end(), merged.VerificationMethods.begin(), merged.VerificationMethods.end());
  merged.VerificationMethods = std::move(methods);
  return merged;
}

}  // namespace zolva::analyzer
