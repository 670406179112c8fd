// The evidence behind every distribution of the Python environments found
// in an image: each environment's distributions sorted into groups by what
// verified them (the environment analysis, then the APK SBOM database of
// the extracted layers), merged into one summary for the analysis log.
#pragma once

#include <string>
#include <vector>

namespace zolva::analyzer {

struct PythonPackageResult {
  std::string Name, Version;
  bool Verified = false;
  std::string VerificationMethod, Details;
  std::string Location;  // the site-packages folder it was found in
};

struct PythonVerificationSummary {
  int TotalPackages = 0;
  int VerifiedPackages = 0;
  int UnverifiedPackages = 0;
  double VerificationCoverage = 0;
  std::vector<PythonPackageResult> SignatureVerifiedPackages, SBOMDatabasePackages, PerPackageSBOMPackages,
      BundledDependencyPackages, UnverifiedPackagesList;
  int EnvironmentsProcessed = 1;
};

// Each distribution once, by name and version, in the first group it is
// met in (summaries in order; within one, the verified groups first).
struct MergedPythonSummary {
  std::vector<PythonPackageResult> signature, sbomDatabase, perPackage, bundled, unverified;
  int verified() const {
    return static_cast<int>(signature.size() + sbomDatabase.size() + perPackage.size() + bundled.size());
  }
  int total() const { return verified() + static_cast<int>(unverified.size()); }
};
MergedPythonSummary MergePythonSummaries(const std::vector<PythonVerificationSummary>& summaries);

// The printed form; empty when no distribution was seen.
std::string FormatPythonVerificationSummary(const std::vector<PythonVerificationSummary>& summaries);

}  // namespace zolva::analyzer
