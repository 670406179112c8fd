// What every analysis of `libraries verify` fills in and every report prints.
//
// Inside this namespace `Result` is the outcome of one input; the
// error-or-value template is written zolva::Result.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zolva::analyzer {

inline constexpr std::string_view kSubjectMaterialized = "materialized-artifacts";
inline constexpr std::string_view kSubjectLockfile = "lockfile-declarations";

struct VerificationMethod {
  std::string Type;
  std::string Location;  // "local" or "remote"
  std::string Path;
  std::string Details;
  friend bool operator==(const VerificationMethod&, const VerificationMethod&) = default;
};

struct VerificationError {
  std::string Type;  // "authentication", "network", "timeout", "certificate", "provenance", "unknown"
  std::string Message;
  std::string Remediation;
  std::string Path;
  friend bool operator==(const VerificationError&, const VerificationError&) = default;
};

struct DownloadedAttestation {
  std::string Kind;
  std::string Path;
  std::string URL;
  bool Trusted = false;
  friend bool operator==(const DownloadedAttestation&, const DownloadedAttestation&) = default;
};

struct ArtifactMetadata {
  std::string OriginalURL;
  std::string MavenURLPath;
  bool FoundSignatures = false;
  std::string SignatureSource;
};

struct NestedResult;

struct Result {
  double VerificationCoverage = 0;
  std::string Details;
  std::string Coordinates;
  std::vector<NestedResult> NestedResults;
  std::vector<VerificationMethod> VerificationMethods;
  std::string PrimaryMethod;
  std::vector<VerificationError> VerificationErrors;
  std::vector<DownloadedAttestation> DownloadedAttestations;
  bool VerificationCoverageIsAggregate = false;
  std::string VerificationSubject;
  bool Indeterminate = false;

  // VerificationSubject, or "materialized-artifacts" when empty.
  std::string Subject() const;
};

struct NestedResult {
  std::string Path;
  double VerificationCoverage = 0;
  std::string Details;
  std::string Coordinates;
  std::vector<NestedResult> NestedResults;
  std::vector<analyzer::VerificationMethod> VerificationMethods;
  std::string VerificationMethod;
  std::vector<analyzer::VerificationError> VerificationErrors;
  std::vector<DownloadedAttestation> DownloadedAttestations;
  bool Indeterminate = false;
};

// Every downloaded attestation of the result and its nested results, depth
// first, each path once (the first entry with it wins).
std::vector<DownloadedAttestation> CollectDownloadedAttestations(const Result* result);

// The JSON report's form: its member names, empty members left out.
nlohmann::json ToJSON(const Result& result);
nlohmann::json ToJSON(const NestedResult& result);

}  // namespace zolva::analyzer
