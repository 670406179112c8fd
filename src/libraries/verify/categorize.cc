// Failed remote verification steps become categorised errors with a
// remediation the user can act on.
#include "libraries/verify/analyzer.h"

namespace zolva::analyzer {

namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// `libraries verify` has no flag for the bound of remote operations, so the
// advice names none.
constexpr std::string_view kTimeoutRemediation =
    "The remote operation took too long; check your network connection and try again later";

}  // namespace

std::string AuthenticationError::Remediation() {
  return "Use --parent flag to specify your organization for remote verification";
}

Error NewAuthenticationError(std::string message) {
  return Error(std::make_shared<AuthenticationError>(std::move(message)));
}

VerificationError Analyzer::categorizeVerificationError(const Error& err, const std::string& path) const {
  if (const auto* auth = err.As<AuthenticationError>()) {
    return {"authentication", auth->message(), AuthenticationError::Remediation(), path};
  }
  if (Is(err, sigstore::ErrArtifactDigestMismatch())) {
    return {"provenance", "a Zolvane-built version of these coordinates exists, but this artifact is not it", "", path};
  }
  const std::string message = err.Message();
  if (contains(message, "nil certificate")) {
    return {"certificate", message, "This may be a known issue with certain Sigstore certificates", path};
  }
  if (contains(message, "timeout") || contains(message, "context deadline exceeded")) {
    return {"timeout", message, std::string(kTimeoutRemediation), path};
  }
  if (contains(message, "connection refused") || contains(message, "no such host")) {
    return {"network", message, "Check your internet connection and proxy settings", path};
  }
  return {"unknown", message, "", path};
}

}  // namespace zolva::analyzer
