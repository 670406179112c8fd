// The report of a remediation run: what it found, offered and wrote, built
// from the engine's records, printed as text or as its JSON document. The
// texts of the project, the registry and the feed are cleaned on the way
// out; the records keep them as received.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/sanitize.h"
#include "frame/json_value.h"
#include "libraries/jsremediate/records.h"
#include "libraries/lockfile/package.h"

namespace zolva::jsremediate {

struct AssessedCandidate;
struct Finding;

struct ReportItem {
  std::string Package, RegistryName, CurrentVersion, BaseVersion, RemediatedVersion, Integrity, TarballURL,
      Classification;
  std::vector<std::string> Vulnerabilities;
};

struct ReportFinding {
  std::string Package, RegistryName, CurrentVersion, Vulnerability;
  std::vector<std::string> Aliases;
  std::string FixedVersion, RollForwardVersion, Recommendation;
};

struct ReportSkip {
  std::string Package, Version, Reason;
};

struct ReportFileChange {
  std::string Path, Action;
};

struct Report {
  std::string Root, PackageManager, Variant, ManagerVersion, Lockfile, Mode;
  bool Applied = false;
  std::vector<ReportItem> Remediations;
  std::vector<ReportFinding> Findings;
  std::vector<ReportFileChange> Changes;
  std::vector<ReportSkip> Skipped;
};

// One item for each kept candidate, in their order.
std::vector<ReportItem> ReportItems(const std::vector<AssessedCandidate>& kept);
std::vector<ReportFinding> ReportFindings(const std::vector<Finding>& findings);
// By package, then version.
std::vector<ReportSkip> ReportSkips(const std::vector<jslockfile::SkippedPackage>& skipped);
// The plan's changed files and then its lockfile, relative to `root` where
// they lie below it.
std::vector<ReportFileChange> ReportFileChanges(const std::string& root, const Plan& plan);

// The lockfile name, with the registry package beside it when they differ.
std::string ReportDisplayName(const std::string& name, const std::string& registryName);
// The text report in the current colour profile, its texts cleaned; `check`
// ends an unadopted offer with the gate's failure line.
style::Trusted ReportText(const Report& r, bool check);
// Members in the report's order; every list present, empty or not.
JSONValue ReportJSON(const Report& r);

}  // namespace zolva::jsremediate
